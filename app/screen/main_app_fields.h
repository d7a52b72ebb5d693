// What the installer screen shows, held by MainAppState and changed only through its setState().
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "screen/download_detail.h"

namespace qm::screen {

struct MainAppFields {
    // Received bytes divided by total bytes of the current download; 0.0 after a failure.
    double _downloadProgress = 0.0;
    // URL of the release image from the latest successful lookup; never cleared.
    std::optional<QString> _downloadUrl;
    // Set when a failure that is neither a permission nor a network failure ended the flow.
    bool _downloadFailed = false;
    // Bytes received so far by a download that declared no total; absent otherwise. While it is
    // present the progress stays 0.0 and the status line shows this amount instead.
    std::optional<qint64> _bytesOfUnknownTotal;
    // What the detail line under the status text tells about the running download; absent
    // outside a download.
    std::optional<DownloadDetail> _downloadDetail;
};

}  // namespace qm::screen
