// Timing one step of a bench round on the monotonic clock.
#pragma once

#include <chrono>
#include <utility>

namespace qm::bench {

// Runs step() and returns how long it took in milliseconds.
template <typename Step>
double millisecondsOf(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<Step>(step)();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace qm::bench
