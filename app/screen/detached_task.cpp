#include "screen/detached_task.h"

#include "crash/crash_reporter.h"
#include "utils/errors.h"

namespace qm::screen {
namespace {

void reportCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        crash::captureException(error);
    } catch (...) {
        crash::captureException(
            Error(QStringLiteral("A callback failed with a non-standard exception")));
    }
}

QCoro::Task<> awaitReportingErrors(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportCurrentException();
    }
}

}  // namespace

void launchDetached(QCoro::Task<> task) {
    // The returned task is dropped on purpose: QCoro keeps a started coroutine alive until it
    // finishes, and awaitReportingErrors lets no exception out.
    awaitReportingErrors(std::move(task));
}

void runReportingErrors(const std::function<void()>& callback) {
    try {
        callback();
    } catch (...) {
        reportCurrentException();
    }
}

}  // namespace qm::screen
