// Opening a URL in the user's browser, the manual-download fallback.
//
// Contract: adds "Opening URL in browser: " + url, parses the text strictly (an invalid URL
// throws Error and adds nothing more), and hands it to the opener. When the opener answers that
// nothing was opened, adds "Could not open url in browser: " + url and captures the message
// "Could not open url in browser" at level info; that case completes normally.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include <qcoro/qcorotask.h>

namespace qm {

// Answers whether the URL was opened. The default is QDesktopServices::openUrl.
using UrlOpener = std::function<bool(const QUrl&)>;

QCoro::Task<> openInBrowser(QString url, UrlOpener opener = {});

}  // namespace qm
