/*
 * Forwards each operation to the api object of the one NativeLib instance and adds no logic, so
 * results and exceptions reach the caller as that object gives them. The instance is fetched on
 * each call; nothing is cached here.
 */
#include "native/api/simple.h"

#include "native/bridge/native_lib.h"

namespace qm::native {

QString mountDmg(const QString& imagePath) {
    return NativeLib::instance().api().mountDmg(imagePath);
}

void detachDmg(const QString& mountPoint, bool force) {
    NativeLib::instance().api().detachDmg(mountPoint, force);
}

bool checkAuth(const QString& directory) {
    return NativeLib::instance().api().checkAuth(directory);
}

Authorization getAuth() {
    return NativeLib::instance().api().getAuth();
}

void cleanOldInstallation(const Authorization& auth) {
    NativeLib::instance().api().cleanOldInstallation(auth);
}

void elevatedCp(const Authorization& auth, const QString& source, const QString& destination) {
    NativeLib::instance().api().elevatedCp(auth, source, destination);
}

}  // namespace qm::native
