// A transfer lane: a thread of its own that runs one GET after another with libcurl, keeping its
// connection open between them, and calls the exchange's handlers on that thread. The data of a
// body never passes through the application's event loop; the caller's coroutine is woken only
// when a handler reports progress (notify()) and when the exchange ended.
//
// What every exchange keeps of the installer's HTTP rules:
// - only http and https URLs; the trusted roots are OpenSSL's default verify paths (the system's,
//   or what SSL_CERT_FILE and SSL_CERT_DIR name), the build's extra root and any root added to
//   Qt's default TLS configuration (transfer/shared_trust_store.h);
// - redirects followed by the lane itself, at most 5, never from HTTPS to another scheme, and
//   refused when RequestOptions::followRedirects is false, by the rule HttpClient follows too
//   (http/redirect_rule.h);
// - the receive timeout: the silence from the sent request to the head and between two pieces
//   of the body; the handlers' own time never counts as silence;
// - RequestOptions::connectTimeout, when set, bounds connecting and the TLS handshake;
// - no cookies, no decoding of the body, and proxies from the environment as curl takes them
//   (https_proxy, http_proxy, all_proxy, no_proxy).
#pragma once

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/exchange.h"
#include "transfer/lane_wakeup.h"

namespace qm {

class TransferLane {
public:
    TransferLane();
    // Cancels an exchange still running and waits for the lane's thread to end.
    ~TransferLane();
    TransferLane(const TransferLane&) = delete;
    TransferLane& operator=(const TransferLane&) = delete;

    // Starts an exchange; the one before must have ended. Throws Error when the build's extra
    // trusted root is no certificate, or once the lane was stopped.
    void start(ExchangeRequest request, ExchangeHandlers handlers);
    // True once the exchange started last has ended; its end can then be taken.
    bool ended() const { return _ended.load(); }
    ExchangeEnd takeEnd();
    // Any thread: ends the running exchange as soon as the lane notices.
    void cancel();
    // Application thread: cancels the running exchange and ends the lane's thread, waiting for
    // it. The exchange has then ended (cancelled, unless it ended first), its end is there to
    // take and the waiting coroutine is woken as for any end; no other exchange starts.
    void stop();

    // Lane thread (a handler): wakes the caller's coroutine to look at its progress.
    void notify() { _wakeUp.post(); }
    // Application thread: suspends until notify() was called or the exchange ended.
    LaneWakeUp::Awaiter changed() { return _wakeUp.wait(); }

private:
    struct Job {
        ExchangeRequest request;
        ExchangeHandlers handlers;
        QByteArray extraRootsPem;
    };
    class Runner;

    void threadMain();
    void endThread();

    LaneWakeUp _wakeUp;
    std::mutex _mutex;
    std::condition_variable _jobReady;
    std::optional<Job> _job;  // handed to the thread under _mutex
    ExchangeEnd _end;         // written by the thread before _ended is set
    std::atomic<bool> _ended{true};
    std::atomic<bool> _cancelled{false};
    bool _stopping = false;
    std::unique_ptr<Runner> _runner;  // the thread's libcurl handles
    std::thread _thread;
};

}  // namespace qm
