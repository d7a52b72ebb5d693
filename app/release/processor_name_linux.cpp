#include "release/processor_name.h"

#include <QProcess>

#include "base/errors.h"

namespace qm {

QString processorName() {
    QProcess uname;
    // Found through PATH, no shell, the installer's own working directory and environment.
    uname.start(QStringLiteral("uname"), {QStringLiteral("-m")}, QIODevice::ReadOnly);
    if (!uname.waitForStarted(-1)) {
        throw Error(QStringLiteral("Could not run \"uname -m\" to find the processor kind: %1")
                        .arg(uname.errorString()));
    }
    uname.closeWriteChannel();
    uname.waitForFinished(-1);
    return QString::fromLocal8Bit(uname.readAllStandardOutput()).trimmed();
}

}  // namespace qm
