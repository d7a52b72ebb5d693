// How the reporter names itself to the server (event "sdk" and the X-Sentry-Auth client).
#pragma once

#include <QString>

namespace qm::crash::sdk {

inline QString name() {
    return QStringLiteral("qm.crash");
}
inline QString version() {
    return QStringLiteral(QM_CRASH_SDK_VERSION);
}
inline QString clientName() {
    return name() + u'/' + version();
}

}  // namespace qm::crash::sdk
