// Single-use reply ports: how an asynchronous native call answers.
//
// Contract
// - open() (UI thread) makes a port with a fresh 64-bit id; the returned ReplyPort is awaited
//   once for the first message posted to that id. Destroying the ReplyPort closes the port.
// - post() is the C post function handed to the library. It may be called from any thread: for
//   an open port it closes the port, converts (copies) the object at once, queues the value to
//   the UI thread and returns true; for an unknown or already used port it returns false. The
//   sender keeps ownership of the object it posted.
// - A posted object that cannot be converted makes the awaiting side fail with the conversion
//   error. There is no time-out.
#pragma once

#include "native/bridge/native_value.h"

#include <native_builder.h>

#include <QMutex>
#include <QObject>
#include <QSet>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

namespace qm::native {

class ReplyPort;

class ReplyPorts : public QObject {
    Q_OBJECT

public:
    // The process-wide ports, living on the application's (UI) thread.
    static ReplyPorts& instance();

    ReplyPort open();

    static bool post(int64_t port, NbResultObject* object) noexcept;

    // What the receiver of an open port waits on (UI thread only): the converted value or the
    // conversion's error, and the coroutine to resume when it arrives.
    using Message = std::variant<NativeValue, std::exception_ptr>;
    struct Waiting {
        std::optional<Message> message;
        std::coroutine_handle<> awaiter;
    };

private:
    friend class ReplyPort;

    ReplyPorts();
    bool accept(int64_t port);
    void deliver(int64_t port, Message message);
    void close(int64_t port);

    QMutex _openPortsMutex;  // post() runs on foreign threads
    QSet<int64_t> _openPorts;
    int64_t _nextPort = 1;
    std::unordered_map<int64_t, std::shared_ptr<Waiting>> _waiting;  // UI thread only
};

// One open port; co_await message() once for the first message posted to it.
class ReplyPort {
public:
    // Awaits the port's message: the converted value, or the conversion's error.
    class Message {
    public:
        bool await_ready() const noexcept { return _waiting->message.has_value(); }
        void await_suspend(std::coroutine_handle<> awaiter) noexcept {
            _waiting->awaiter = awaiter;
        }
        NativeValue await_resume() const;

    private:
        friend class ReplyPort;
        explicit Message(std::shared_ptr<ReplyPorts::Waiting> waiting)
            : _waiting(std::move(waiting)) {}
        std::shared_ptr<ReplyPorts::Waiting> _waiting;
    };

    ReplyPort(ReplyPort&& other) noexcept;
    ReplyPort& operator=(ReplyPort&&) = delete;
    ~ReplyPort();

    int64_t id() const { return _id; }
    Message message() const { return Message(_waiting); }

private:
    friend class ReplyPorts;
    ReplyPort(int64_t id, std::shared_ptr<ReplyPorts::Waiting> waiting)
        : _id(id), _waiting(std::move(waiting)) {}

    int64_t _id;
    std::shared_ptr<ReplyPorts::Waiting> _waiting;
};

}  // namespace qm::native
