#include "native/bridge/host_binding.h"

#include "native/api/native_errors.h"
#include "native/bridge/call_site.h"
#include "native/bridge/reply_ports.h"

#include <QStringList>

namespace qm::native {

namespace {

// The host API data outlives every library that may keep a pointer to it.
NbHostApi hostApi{NB_HOST_API_VERSION, sizeof(NbHostApi), &ReplyPorts::post};

using StorePostObjectFn = void (*)(NbPostObjectFn);
using InitHostApiFn = intptr_t (*)(void*);
using FreeResultFn = void (*)(NbResultObject*);

}  // namespace

void HostBinding::hookUp(std::source_location site) {
    StorePostObjectFn storePostObject = nullptr;
    try {
        storePostObject = reinterpret_cast<StorePostObjectFn>(
            _library.lookup("native_builder_store_post_object"));
    } catch (const SymbolLookupError& error) {
        throw HookUpError(QStringList{
            error.text(),
            QStringLiteral("This often means that the native library was not loaded correctly."),
            QStringLiteral("Debug information of the external library: ") + _library.debugText,
            QStringLiteral("Original stack trace: ") + callSiteText(site),
        }
                              .join(u'\n'));
    }
    // The post function reaches the ports from any thread, so they must exist (on the UI thread)
    // before the library can use it.
    ReplyPorts::instance();
    storePostObject(&ReplyPorts::post);

    const auto initHostApi =
        reinterpret_cast<InitHostApiFn>(_library.lookup("native_builder_init_host_api"));
    initHostApi(&hostApi);

    _freeResult = reinterpret_cast<FreeResultFn>(_library.lookup("native_builder_free_result"));
}

void HostBinding::freeResult(NbResultObject* result) const noexcept {
    Q_ASSERT(_freeResult != nullptr);
    if (result != nullptr) {
        _freeResult(result);
    }
}

}  // namespace qm::native
