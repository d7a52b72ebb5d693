// Test access to the fake native library: opens the same file the binding opens (so both see one
// loaded copy) and wraps its control API.
#pragma once

#include "fake/fake_control.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace qm::native::testing {

// Folders holding a fake as libnative_lib.so (set by tests/app/native/CMakeLists.txt).
QString fakeFolder();                        // every entry point
QString fakeWithoutStorePostObjectFolder();  // no native_builder_store_post_object
QString fakeWithoutMountDmgFolder();         // no bridgegen_..._wire_mount_dmg

class FakeNativeLibrary {
public:
    explicit FakeNativeLibrary(const QString& folder);
    ~FakeNativeLibrary();

    QString libraryPath() const { return _path; }

    void reset() const;
    void setReply(const char* operation, FakeReply reply) const;
    QStringList events() const;
    int64_t liveResults() const;
    int64_t liveRecords() const;
    int64_t authRefcount(int64_t authId) const;
    int64_t lastInitPort() const;
    bool postTo(int64_t port) const;
    int32_t initReplyState() const;

private:
    template <typename Function>
    Function resolve(const char* symbol) const;

    QString _path;
    void* _handle = nullptr;
};

}  // namespace qm::native::testing
