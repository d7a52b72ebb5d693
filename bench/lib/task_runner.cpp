#include "task_runner.h"

#include <exception>

namespace qm::bench {

namespace {

// How a task ended; a task cannot hand out an exception_ptr as its own failure, so it travels as
// a value.
struct Outcome {
    std::exception_ptr failure;
};

QCoro::Task<Outcome> catchFailure(QCoro::Task<> task) {
    try {
        co_await task;
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

}  // namespace

void runToEnd(QCoro::Task<> task) {
    const Outcome outcome = QCoro::waitFor(catchFailure(std::move(task)));
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
}

}  // namespace qm::bench
