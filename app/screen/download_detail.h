// The detail line under the status text while the image downloads: how much, how fast, how long.
//
// Contract
// - "120.4 MB of 301.2 MB · 24.1 MB/s · about 8 s left" with a known total; the time left is
//   rounded up to whole seconds below a minute, else to the nearest minute ("about 2 min left")
//   below an hour, else to the nearest hour ("about 1 h left"); with no speed it is left out.
// - "120.4 MB · 24.1 MB/s" when the total is unknown.
// - "14.2 MB of 301.2 MB needed · 24.1 MB/s · about 1 s left" when an update fetches only part
//   of the image (total is then what it fetches, fullSize the image's size).
// - "Resuming…" while the download waits to resume a broken transfer.
// - Empty before a speed is known (the first second) and whenever the screen is not in its
//   downloading look (installing, failed). Amounts are decimal megabytes (1 MB = 1'000'000 bytes).
#pragma once

#include <QRgb>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace qm::screen {

struct MainAppFields;

struct DownloadDetail {
    qint64 received = 0;
    qint64 total = -1;                     // -1: unknown
    std::optional<double> bytesPerSecond;  // absent until the download has run a second
    bool resuming = false;
    std::optional<qint64> fullSize;  // set when only total of these bytes are fetched
};

QString downloadDetailText(const DownloadDetail& detail);

// The line for the screen's current look.
QString detailLineFor(const MainAppFields& fields);

}  // namespace qm::screen
