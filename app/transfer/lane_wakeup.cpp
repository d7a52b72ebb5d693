#include "transfer/lane_wakeup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace qm {

// Deliveries and waits both run on the application's thread, so a post that lands between a
// wait's check and its suspension is delivered after the suspension and finds the waiter.
struct LaneWakeUp::State {
    std::atomic<bool> queued{false};    // a delivery is on its way to the application's thread
    std::atomic<bool> signaled{false};  // something was posted since the last wait ended
    std::coroutine_handle<> waiting;    // touched on the application's thread only
};

LaneWakeUp::LaneWakeUp() : _state(std::make_shared<State>()) {}

LaneWakeUp::~LaneWakeUp() {
    // A delivery still queued holds the state and finds nobody waiting.
    _state->waiting = {};
}

void LaneWakeUp::post() {
    _state->signaled.store(true);
    if (_state->queued.exchange(true)) {
        return;
    }
    // The application object lives on the thread that waits and outlives every transfer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state = _state] {
            state->queued.store(false);
            if (state->waiting && state->signaled.exchange(false)) {
                std::exchange(state->waiting, {}).resume();
            }
        },
        Qt::QueuedConnection);
}

bool LaneWakeUp::Awaiter::await_ready() const {
    return _owner._state->signaled.exchange(false);
}

void LaneWakeUp::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    _owner._state->waiting = waiting;
}

}  // namespace qm
