// The operation table of the native library, as the rest of the binding sees it.
#pragma once

#include "native/api/authorization.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace qm::native {

class NativeLibApi {
public:
    using StrongCountFunction = void (*)(const void* address);

    virtual ~NativeLibApi() = default;

    // Asynchronous: completes when the library's reply to its initialiser arrives.
    virtual QCoro::Task<> initApp() = 0;

    // Synchronous calls on the calling thread.
    virtual QString mountDmg(const QString& imagePath) = 0;
    virtual void detachDmg(const QString& mountPoint, bool force) = 0;
    virtual bool checkAuth(const QString& directory) = 0;
    virtual Authorization getAuth() = 0;
    virtual void cleanOldInstallation(const Authorization& auth) = 0;
    virtual void elevatedCp(const Authorization& auth, const QString& source,
                            const QString& destination) = 0;

    // The reference-count entry points behind Authorization handles.
    virtual StrongCountFunction incrementStrongCountAuthorization() = 0;
    virtual StrongCountFunction decrementStrongCountAuthorization() = 0;
    virtual void* decrementStrongCountAuthorizationAddress() = 0;
};

}  // namespace qm::native
