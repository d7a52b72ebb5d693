// The native library's operations: each encodes its arguments, calls its entry point through
// the call handler and decodes the reply with its own codec.
#pragma once

#include "native/bridge/host_binding.h"
#include "native/bridge/native_lib_api.h"
#include "native/bridge/native_lib_api_impl_platform.h"
#include "native/bridge/native_value.h"
#include "native/bridge/reference_record.h"

#include <functional>
#include <memory>

namespace qm::native {

class NativeLibApiImpl final : public NativeLibApi, private NativeLibApiImplPlatform {
public:
    NativeLibApiImpl(std::shared_ptr<HostBinding> host, std::shared_ptr<NativeLibWire> wire);

    QCoro::Task<> initApp() override;
    QString mountDmg(const QString& imagePath) override;
    void detachDmg(const QString& mountPoint, bool force) override;
    bool checkAuth(const QString& directory) override;
    Authorization getAuth() override;
    void cleanOldInstallation(const Authorization& auth) override;
    void elevatedCp(const Authorization& auth, const QString& source,
                    const QString& destination) override;

    StrongCountFunction incrementStrongCountAuthorization() override;
    StrongCountFunction decrementStrongCountAuthorization() override;
    void* decrementStrongCountAuthorizationAddress() override;

private:
    // The handle decoder: [address, native size] to a handle owning one reference.
    Authorization decodeAuthorization(const NativeValue& payload);
    // Made on the first decoded handle, shared by all handles of this binding.
    std::shared_ptr<ReferenceKind> authorizationKind();
    std::function<void(NbResultObject*)> resultReleaser() const;

    std::shared_ptr<HostBinding> _host;
    std::shared_ptr<ReferenceKind> _authorizationKind;
};

}  // namespace qm::native
