// Ownership of a network reply inside a coroutine: released with deleteLater, since the reply may
// still be delivering a signal when the coroutine that owns it ends.
#pragma once

#include <QNetworkReply>
#include <memory>

namespace qm {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

}  // namespace qm
