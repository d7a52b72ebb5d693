/*
 * Records the attempt, checks the address, then hands it to the given opener or to the desktop's
 * handler.
 */
#include "browser/browser.h"

#include <QDesktopServices>

#include "base/errors.h"
#include "crash/breadcrumbs.h"
#include "crash/crash_reporter.h"

namespace qm {

QCoro::Task<> openInBrowser(QString url, UrlOpener opener) {
    crash::addBreadcrumb(breadcrumbs::openingUrlInBrowser(url));
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        // An empty URL is invalid without a parse error to quote, so it gets its own wording.
        throw Error(QStringLiteral("Cannot open \"%1\" in the browser: %2")
                        .arg(url, parsed.isEmpty() ? QStringLiteral("the URL is empty")
                                                   : parsed.errorString()));
    }
    // An empty std::function tests false, which selects QDesktopServices.
    const bool opened = opener ? opener(parsed) : QDesktopServices::openUrl(parsed);
    if (!opened) {
        crash::addBreadcrumb(breadcrumbs::couldNotOpenUrl(url));
        crash::captureMessage(breadcrumbs::couldNotOpenUrlMessage(), crash::Level::Info);
    }
    co_return;
}

}  // namespace qm
