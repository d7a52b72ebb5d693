// Wakes a coroutine on the application's thread from another thread, coalescing wake-ups: any
// number of post() calls while one is pending wake the waiting coroutine once.
#pragma once

#include <atomic>
#include <coroutine>
#include <memory>

namespace qm {

class LaneWakeUp {
public:
    LaneWakeUp();
    ~LaneWakeUp();
    LaneWakeUp(const LaneWakeUp&) = delete;
    LaneWakeUp& operator=(const LaneWakeUp&) = delete;

    // Any thread: the waiting coroutine, or the next one to wait, resumes soon.
    void post();

    class Awaiter {
    public:
        explicit Awaiter(LaneWakeUp& owner) : _owner(owner) {}
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const {}

    private:
        LaneWakeUp& _owner;
    };
    // Application thread: suspends until something was posted since the last wait ended.
    Awaiter wait() { return Awaiter(*this); }

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace qm
