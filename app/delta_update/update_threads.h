// The threads an update runs besides the application's: the transfer lanes of its range requests
// and the workers that copy installed files into the assembly. Quitting the application ends them
// all, and waits for them, before the assembly folder is removed: nothing may write into a folder
// while it is removed, and no thread of the update may still run when the process exits.
//
// Contract
// - Application thread: a lane is enrolled while the update's requests use it (LaneEnrolment),
//   the reuse work once it started (watch()).
// - stop(), application thread: from then on stopped() is true, on every thread. It cancels the
//   reuse work (jobs not begun are skipped, a copy under way stops at its next piece) and every
//   lane's exchange, ends every lane's thread and then waits for the reuse work. When it returns,
//   none of them writes any more.
// - Once stopped, throwIfStopped() throws UpdateStopped; the update's steps call it wherever they
//   would go on, so that its coroutines, should they ever run again, end there.
#pragma once

#include <QFuture>
#include <atomic>
#include <vector>

namespace qm {
class TransferLane;
}

namespace qm::delta {

class UpdateThreads {
public:
    UpdateThreads() = default;
    UpdateThreads(const UpdateThreads&) = delete;
    UpdateThreads& operator=(const UpdateThreads&) = delete;

    // Any thread.
    bool stopped() const { return _stopped.load(); }
    const std::atomic<bool>& stopFlag() const { return _stopped; }
    void throwIfStopped() const;

    void stop();

    // The reuse work, cancelled and waited for by stop().
    void watch(QFuture<void> work);

    // Keeps a lane enrolled for as long as it lives; threads may be null (nothing to stop it).
    class LaneEnrolment {
    public:
        LaneEnrolment(UpdateThreads* threads, TransferLane& lane);
        ~LaneEnrolment();
        LaneEnrolment(const LaneEnrolment&) = delete;
        LaneEnrolment& operator=(const LaneEnrolment&) = delete;

    private:
        UpdateThreads* _threads;
        TransferLane& _lane;
    };

private:
    std::atomic<bool> _stopped{false};
    std::vector<TransferLane*> _lanes;
    std::vector<QFuture<void>> _work;
};

}  // namespace qm::delta
