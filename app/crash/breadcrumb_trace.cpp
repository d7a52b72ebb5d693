#include "crash/breadcrumb_trace.h"

#include <unistd.h>

namespace qm::crash {

QByteArray breadcrumbTraceLine(const Breadcrumb& breadcrumb) {
    QString message = breadcrumb.message;
    message.replace(u'\r', u' ').replace(u'\n', u' ');
    return QByteArrayLiteral("breadcrumb ") +
           breadcrumb.timestamp.toUTC().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
           message.toUtf8() + '\n';
}

void traceBreadcrumb(const Breadcrumb& breadcrumb) {
    const QByteArray line = breadcrumbTraceLine(breadcrumb);
    // One write keeps the line whole; a failed write loses a trace line, nothing else.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), line.size());
}

}  // namespace qm::crash
