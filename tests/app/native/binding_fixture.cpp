#include "binding_fixture.h"

#include "native/bridge/native_lib.h"
#include "settings.h"
#include "support/outcome.h"

#include <QFile>

namespace qm::native::testing {

std::exception_ptr failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::exception_ptr runToEnd(QCoro::Task<> task) {
    return test::failureOf(std::move(task)).error;
}

QString textOf(std::exception_ptr failure) {
    return test::Failure{failure}.text();
}

void NativeBindingTest::SetUp() {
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
    _fake = std::make_unique<FakeNativeLibrary>(folder);
    _fake->reset();
    return *_fake;
}

void NativeBindingTest::initialise() {
    const std::exception_ptr failure = runToEnd(NativeLib::instance().init());
    ASSERT_EQ(failure, nullptr) << textOf(failure).toStdString();
    _fake->reset();
}

}  // namespace qm::native::testing
