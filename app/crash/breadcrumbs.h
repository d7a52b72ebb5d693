// Every breadcrumb and message text that the installer leaves in the crash reporter, in the
// order of the steps that add them. A reader sees the whole trail of a run here.
#pragma once

#include <QString>

namespace qm::breadcrumbs {

inline QString internetConnectionVerified() {
    return QStringLiteral("Internet connection verified");
}
inline QString architecture(const QString& unameOutput) {
    return QStringLiteral("Architecture: ") + unameOutput;
}
inline QString downloadUrlFetched(const QString& url) {
    return QStringLiteral("Download URL fetched: ") + url;
}
inline QString savePathDetermined(const QString& path) {
    return QStringLiteral("Save path determined: ") + path;
}
inline QString downloadCompleted() {
    return QStringLiteral("Download completed");
}
inline QString dmgMountedAt(const QString& mountPoint) {
    return QStringLiteral("DMG mounted at ") + mountPoint;
}
inline QString userAdminStatus(bool writable) {
    return QStringLiteral("User admin status: ") +
           (writable ? QStringLiteral("true") : QStringLiteral("false"));
}
inline QString oldAppDeleted() {
    return QStringLiteral("Old QuillMere app deleted");
}
inline QString appInstalled() {
    return QStringLiteral("QuillMere app installed");
}
inline QString directInstallFailed() {
    return QStringLiteral("In-process installation failed, trying elevated installation");
}
inline QString beginningElevatedInstallation() {
    return QStringLiteral("Beginning elevated installation");
}
inline QString elevatedInstallationCompleted() {
    return QStringLiteral("Elevated installation completed");
}
inline QString appOpened() {
    return QStringLiteral("Quillmere app opened");
}
inline QString temporaryDirectoryDeleted() {
    return QStringLiteral("Temporary directory deleted");
}
inline QString openingUrlInBrowser(const QString& url) {
    return QStringLiteral("Opening URL in browser: ") + url;
}
inline QString couldNotOpenUrl(const QString& url) {
    return QStringLiteral("Could not open url in browser: ") + url;
}

// Captured as a message (level info) when the browser could not be opened; carries no URL.
inline QString couldNotOpenUrlMessage() {
    return QStringLiteral("Could not open url in browser");
}

}  // namespace qm::breadcrumbs
