// Every breadcrumb text that the installer leaves in the crash reporter, and the message texts of
// the flow's steps, in the order of the steps that add them. A reader sees the whole trail of a
// run here. One message is composed where it is captured: the launcher's failure, in
// install/mount_and_install.cpp, which names the launcher, the bundle and how the launcher ended.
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
// An update that fetches only what changed, in place of the image download.
inline QString updateIndexFetched(qint64 files) {
    return QStringLiteral("Update index fetched: %1 files").arg(files);
}
inline QString updateFilesReused(qint64 files, const QString& amount) {
    return QStringLiteral("Files reused from the installed app: %1 (%2)").arg(files).arg(amount);
}
inline QString updateBytesToFetch(const QString& amount, const QString& imageSize) {
    return QStringLiteral("Bytes to fetch for the update: %1 of %2").arg(amount, imageSize);
}
inline QString updateAssembledAt(const QString& folder) {
    return QStringLiteral("Update assembled at ") + folder;
}
inline QString updateFallback(const QString& reason) {
    return QStringLiteral("Update by ranges not used, downloading the full image: ") + reason;
}
// The streamed install: the image's files written into a staging folder as they arrive, in
// place of the image download and the attach.
inline QString streamIndexFetched(qint64 files) {
    return QStringLiteral("Image index fetched: %1 files").arg(files);
}
inline QString streamBytesToFetch(const QString& amount, const QString& imageSize) {
    return QStringLiteral("Bytes to stream: %1 of the image's %2").arg(amount, imageSize);
}
inline QString filesKeptFromAnInterruptedRun(qint64 files, const QString& amount) {
    return QStringLiteral("Files kept from an interrupted installation: %1 (%2)")
        .arg(files)
        .arg(amount);
}
inline QString imageStreamedInto(const QString& folder) {
    return QStringLiteral("Image streamed into ") + folder;
}
inline QString streamFallback(const QString& reason) {
    return QStringLiteral("Streamed install not used, downloading the image: ") + reason;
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
