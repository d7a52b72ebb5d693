/*
 * Resolves a bundle folder to the absolute path of the program it runs. Folder, Info.plist, name
 * and file are checked in that order, each before the next step relies on it, and the first failed
 * check throws qm::Error naming the path concerned.
 */
#include "bundle_executable.h"

#include <QDir>
#include <QFileInfo>

#include "base/errors.h"
#include "base/info_plist.h"

namespace qm::open {

QString bundleExecutable(const QString& bundle) {
    const QFileInfo bundleInfo(bundle);
    if (!bundleInfo.isDir()) {
        throw qm::Error(QStringLiteral("no bundle at %1").arg(bundle));
    }
    const QDir contents(bundleInfo.absoluteFilePath() + QStringLiteral("/Contents"));
    const QString plist = contents.filePath(QStringLiteral("Info.plist"));
    if (!QFileInfo(plist).isFile()) {
        throw qm::Error(QStringLiteral("the bundle %1 has no Contents/Info.plist").arg(bundle));
    }
    const QString name = plistString(plist, QStringLiteral("CFBundleExecutable"));
    // The name must stay a single entry of Contents/MacOS.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')) {
        throw qm::Error(QStringLiteral("%1: CFBundleExecutable \"%2\" is not a plain file name")
                            .arg(plist, name));
    }
    const QFileInfo executable(contents.filePath(QStringLiteral("MacOS/") + name));
    // Tested apart from the next check so that a missing file and one that cannot be run give
    // different messages.
    if (!executable.exists()) {
        throw qm::Error(QStringLiteral("the bundle %1 has no executable %2")
                            .arg(bundle, executable.absoluteFilePath()));
    }
    if (!executable.isFile() || !executable.isExecutable()) {
        throw qm::Error(
            QStringLiteral("%1 is not an executable file").arg(executable.absoluteFilePath()));
    }
    return executable.absoluteFilePath();
}

}  // namespace qm::open
