#include "binding_fixture.h"

#include "native/bridge/native_lib.h"
#include "settings.h"

#include <QFile>

namespace qm::native::testing {

namespace {
// A task's end; a task cannot return an exception_ptr itself, since its promise keeps one too.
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

std::exception_ptr failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::exception_ptr runToEnd(QCoro::Task<> task) {
    // QCoro::waitFor() of this QCoro version never returns when the task throws, so the
    // failure is caught inside a task first.
    return QCoro::waitFor(catchFailure(std::move(task))).failure;
}

QString textOf(std::exception_ptr failure) {
    if (!failure) {
        return QString();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("<not a std::exception>");
    }
}

void NativeBindingTest::SetUp() {
    // The skip returns before a fake is made, so _fake stays null; the test body does not run
    // then.
    if constexpr (!settings::devNativeLookup) {
        GTEST_SKIP() << "the fake library is found through the development lookup, which this "
                        "build leaves out (QM_DEV_NATIVE_LOOKUP=OFF)";
    }
    NativeLib::resetInstanceForTesting();
    useFakeIn(fakeFolder());
}

void NativeBindingTest::TearDown() {
    NativeLib::resetInstanceForTesting();
    qunsetenv("QM_NATIVE_LIB_DIR");
}

FakeNativeLibrary& NativeBindingTest::useFakeIn(const QString& folder) {
    qputenv("QM_NATIVE_LIB_DIR", QFile::encodeName(folder));
    fake_ = std::make_unique<FakeNativeLibrary>(folder);
    fake_->reset();
    return *fake_;
}

void NativeBindingTest::initialise() {
    const std::exception_ptr failure = runToEnd(NativeLib::instance().init());
    ASSERT_EQ(failure, nullptr) << textOf(failure).toStdString();
    fake_->reset();
}

}  // namespace qm::native::testing
