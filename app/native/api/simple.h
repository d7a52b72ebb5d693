// The native library's operations as plain blocking calls on the calling (UI) thread.
//
// Contract
// - Each fails with NotInitializedError, calling nothing, until NativeLib::init() has hooked the
//   library up.
// - A failure reported by the library is a NativeError carrying its message unchanged; an abort
//   or a failure of the call machinery is a NativePanic.
// - getAuth() may block for as long as the system's authorization prompt is up; when the user
//   refuses, the NativeError's message contains "The authorization was canceled by the user".
#pragma once

#include "native/api/authorization.h"

#include <QString>

namespace qm::native {

// Attaches the disk image; returns its mount point.
QString mountDmg(const QString& imagePath);
void detachDmg(const QString& mountPoint, bool force);
// Whether the current user may write into directory directly.
bool checkAuth(const QString& directory);
// An administrator authorization, asking the user through the system.
Authorization getAuth();
// With administrator rights, removes the staging folders that no installation holds (the replaced
// bundle of an elevated install among them) from the applications folder; never the installed
// application.
void cleanOldInstallation(const Authorization& auth);
// Copies source to destination with administrator rights.
void elevatedCp(const Authorization& auth, const QString& source, const QString& destination);

}  // namespace qm::native
