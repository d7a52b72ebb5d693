// A fixture that points the binding at a fake native library, and helpers to catch what a call
// or a task failed with.
#pragma once

#include "fake_native_library.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace qm::native::testing {

// What action threw, or nullptr.
std::exception_ptr failureOf(const std::function<void()>& action);
// Runs task to its end on a nested event loop; what it failed with, or nullptr.
std::exception_ptr runToEnd(QCoro::Task<> task);
// The failure's text ("" for none).
QString textOf(std::exception_ptr failure);

template <typename Kind>
bool holds(std::exception_ptr failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Kind&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Each test starts with a fresh, uninitialised binding and a reset fake in QM_NATIVE_LIB_DIR.
class NativeBindingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes folder's fake the one the binding finds; returns it reset.
    FakeNativeLibrary& useFakeIn(const QString& folder);
    // Initialises the binding (which must succeed) and then clears the fake's log.
    void initialise();

    std::unique_ptr<FakeNativeLibrary> _fake;
};

}  // namespace qm::native::testing
