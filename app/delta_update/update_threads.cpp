/*
 * Tracks an update's lanes and reuse work so that stop() can end them together. The stop flag is
 * atomic and may be read on any thread, but the two lists have no lock, so enrolling, watching and
 * stopping must stay on one thread.
 */
#include "delta_update/update_threads.h"

#include "delta_update/delta_update.h"
#include "transfer/transfer_lane.h"

namespace qm::delta {

void UpdateThreads::throwIfStopped() const {
    if (stopped()) {
        throw UpdateStopped(QStringLiteral("The update was stopped: the application is quitting"));
    }
}

void UpdateThreads::stop() {
    // Set before the cancelling, because cancel() doesn't interrupt a running job; the flag does.
    _stopped.store(true);
    for (QFuture<void>& work : _work) {
        work.cancel();
    }
    // Every exchange is cancelled before the first thread is waited for, so that they end
    // together.
    for (TransferLane* lane : _lanes) {
        lane->cancel();
    }
    for (TransferLane* lane : _lanes) {
        lane->stop();
    }
    for (QFuture<void>& work : _work) {
        work.waitForFinished();
    }
}

void UpdateThreads::watch(QFuture<void> work) {
    _work.push_back(std::move(work));
}

UpdateThreads::LaneEnrolment::LaneEnrolment(UpdateThreads* threads, TransferLane& lane)
    : _threads(threads), _lane(lane) {
    if (_threads) {
        _threads->_lanes.push_back(&_lane);
    }
}

UpdateThreads::LaneEnrolment::~LaneEnrolment() {
    if (_threads) {
        // The list holds plain pointers, so the lane must outlive its enrolment.
        std::erase(_threads->_lanes, &_lane);
    }
}

}  // namespace qm::delta
