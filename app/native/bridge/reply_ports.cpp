/*
 * Carries messages posted on any thread to the coroutine waiting for them on the UI thread. The
 * mutex-guarded id set decides who may still post, while the waiting map, touched only on the UI
 * thread, leads to the state a port shares with its awaiter. A post claims the id, converts the
 * object and queues a delivery, which fills that state and resumes the coroutine.
 */
#include "native/bridge/reply_ports.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <atomic>

namespace qm::native {

namespace {
// Read by post() instead of calling instance(), so a foreign thread never creates the ports.
std::atomic<ReplyPorts*> existingPorts{nullptr};
}

ReplyPorts::ReplyPorts() {
    // Replies are delivered by queued calls on this object, so it must live on the UI thread even
    // when it is first used from elsewhere.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
    existingPorts.store(this);
}

ReplyPorts& ReplyPorts::instance() {
    static ReplyPorts* const ports = new ReplyPorts();  // lives as long as the process
    return *ports;
}

ReplyPort ReplyPorts::open() {
    int64_t port = 0;
    {
        QMutexLocker lock(&_openPortsMutex);
        port = _nextPort++;
        _openPorts.insert(port);
    }
    auto waiting = std::make_shared<Waiting>();
    _waiting.emplace(port, waiting);
    return ReplyPort(port, std::move(waiting));
}

bool ReplyPorts::post(int64_t port, NbResultObject* object) noexcept {
    ReplyPorts* ports = existingPorts.load();
    if (ports == nullptr || !ports->accept(port)) {
        return false;
    }
    Message message;
    // post() is noexcept, so a conversion error must travel as the message.
    try {
        message = NativeValue::fromResultObject(object);
    } catch (...) {
        message = std::current_exception();
    }
    QMetaObject::invokeMethod(
        ports, [ports, port, message]() { ports->deliver(port, message); }, Qt::QueuedConnection);
    return true;
}

bool ReplyPorts::accept(int64_t port) {
    QMutexLocker lock(&_openPortsMutex);
    return _openPorts.remove(port);  // the first message closes a port
}

void ReplyPorts::deliver(int64_t port, Message message) {
    const auto found = _waiting.find(port);
    if (found == _waiting.end()) {
        return;  // the receiver has gone away meanwhile
    }
    // Held locally and erased before the resume, because the resumed coroutine may destroy its
    // ReplyPort, whose close() then finds no entry.
    const std::shared_ptr<Waiting> waiting = found->second;
    _waiting.erase(found);
    waiting->message = std::move(message);
    if (const std::coroutine_handle<> awaiter = std::exchange(waiting->awaiter, nullptr)) {
        awaiter.resume();
    }
}

void ReplyPorts::close(int64_t port) {
    {
        QMutexLocker lock(&_openPortsMutex);
        _openPorts.remove(port);
    }
    _waiting.erase(port);
}

ReplyPort::ReplyPort(ReplyPort&& other) noexcept
    : _id(std::exchange(other._id, 0)), _waiting(std::move(other._waiting)) {}

// A moved-from port has id 0, which open() never hands out, and so closes nothing.
ReplyPort::~ReplyPort() {
    if (_id != 0) {
        ReplyPorts::instance().close(_id);
    }
}

NativeValue ReplyPort::Message::await_resume() const {
    Q_ASSERT(_waiting->message.has_value());
    if (auto* error = std::get_if<std::exception_ptr>(&*_waiting->message)) {
        std::rethrow_exception(*error);
    }
    return std::get<NativeValue>(*_waiting->message);
}

}  // namespace qm::native
