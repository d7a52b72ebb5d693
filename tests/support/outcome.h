// Runs a task to its end in a test and keeps what it threw: QCoro::waitFor alone would never
// return from a task that throws.
#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace qm::test {

struct Failure {
    std::exception_ptr error;

    explicit operator bool() const { return error != nullptr; }
    // The text of what was thrown, or "" when nothing was.
    QString text() const;
    template <typename E>
    bool is() const {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

template <typename T>
struct Outcome {
    std::optional<T> value;
    Failure failure;
};

template <typename T>
QCoro::Task<Outcome<T>> captureOutcome(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.failure.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Failure> captureFailure(QCoro::Task<> task) {
    Failure failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

template <typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task) {
    return QCoro::waitFor(captureOutcome(std::move(task)));
}

inline Failure failureOf(QCoro::Task<> task) {
    return QCoro::waitFor(captureFailure(std::move(task)));
}

inline QString Failure::text() const {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& thrown) {
        return QString::fromUtf8(thrown.what());
    } catch (...) {
        return QStringLiteral("<not a std::exception>");
    }
    return {};
}

}  // namespace qm::test
