/*
 * Runs one entry-point call and sorts what it throws, so that foreign exceptions leave as a
 * NativePanic naming the call site.
 */
#include "native/bridge/call_handler.h"

#include "native/api/native_errors.h"
#include "native/bridge/call_site.h"

namespace qm::native {

NbResultObject* callEntryPoint(const std::function<NbResultObject*()>& call,
                               std::source_location site) {
    const auto abort = [&site](const QString& failure) {
        return NativePanic(QStringLiteral("EXECUTE_SYNC_ABORT ") + failure + u' ' +
                           callSiteText(site));
    };
    try {
        return call();
    } catch (const NativeError&) {
        // Handlers are tried in order, so the binding's own kinds stand before the general one; a
        // bare throw passes on the original object.
        throw;
    } catch (const NativePanic&) {
        throw;
    } catch (const DisposedHandleError&) {
        throw;
    } catch (const std::exception& error) {
        throw abort(QString::fromUtf8(error.what()));
    } catch (...) {
        throw abort(QStringLiteral("unknown exception"));
    }
}

}  // namespace qm::native
