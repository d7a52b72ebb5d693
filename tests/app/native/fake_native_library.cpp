/*
 * Loads a fake libnative_lib.so from the given folder and forwards control calls to it, so that
 * tests can script replies and read back what the library saw. The constructor opens the file or
 * throws, and the destructor gives the handle back. In between, the control methods look up their
 * C functions by name through resolve and call them at once. The state they read and change
 * belongs to the loaded library, not to this object.
 */
#include "fake_native_library.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace qm::native::testing {

QString fakeFolder() {
    return QStringLiteral(QM_FAKE_NATIVE_LIB_DIR);
}

QString fakeWithoutStorePostObjectFolder() {
    return QStringLiteral(QM_FAKE_NATIVE_LIB_NO_STORE_POST_DIR);
}

QString fakeWithoutMountDmgFolder() {
    return QStringLiteral(QM_FAKE_NATIVE_LIB_NO_MOUNT_DIR);
}

FakeNativeLibrary::FakeNativeLibrary(const QString& folder)
    : _path(QDir(folder).filePath(QStringLiteral("libnative_lib.so"))) {
    _handle = dlopen(QFile::encodeName(_path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (_handle == nullptr) {
        throw std::runtime_error(std::string("cannot open the fake native library: ") + dlerror());
    }
}

FakeNativeLibrary::~FakeNativeLibrary() {
    // A constructor that throws skips the destructor, so the handle is not null here.
    dlclose(_handle);
}

// The cast is unchecked, so Function must match the real C signature behind symbol.
template <typename Function>
Function FakeNativeLibrary::resolve(const char* symbol) const {
    void* address = dlsym(_handle, symbol);
    if (address == nullptr) {
        throw std::runtime_error(std::string("the fake native library lacks ") + symbol);
    }
    return reinterpret_cast<Function>(address);
}

void FakeNativeLibrary::reset() const {
    resolve<FakeResetFn>("fake_reset")();
}

void FakeNativeLibrary::setReply(const char* operation, FakeReply reply) const {
    resolve<FakeSetReplyFn>("fake_set_reply")(operation, reply);
}

// The count is read once, before the loop, and each text is copied into a QString, so the list
// does not depend on the library's memory afterwards.
QStringList FakeNativeLibrary::events() const {
    const auto count = resolve<FakeEventCountFn>("fake_event_count")();
    const auto event = resolve<FakeEventFn>("fake_event");
    QStringList events;
    for (size_t i = 0; i < count; ++i) {
        events.append(QString::fromUtf8(event(i)));
    }
    return events;
}

int64_t FakeNativeLibrary::liveResults() const {
    return resolve<FakeLiveResultsFn>("fake_live_results")();
}

int64_t FakeNativeLibrary::liveRecords() const {
    return resolve<FakeLiveRecordsFn>("fake_live_records")();
}

int64_t FakeNativeLibrary::authRefcount(int64_t authId) const {
    return resolve<FakeAuthRefcountFn>("fake_auth_refcount")(authId);
}

int64_t FakeNativeLibrary::lastInitPort() const {
    return resolve<FakeLastInitPortFn>("fake_last_init_port")();
}

bool FakeNativeLibrary::postTo(int64_t port) const {
    return resolve<FakePostToFn>("fake_post_to")(port);
}

int32_t FakeNativeLibrary::initReplyState() const {
    return resolve<FakeInitReplyStateFn>("fake_init_reply_state")();
}

}  // namespace qm::native::testing
