/*
 * Runs one HTTP GET at a time through libcurl on a thread of its own. start() leaves a job under
 * the mutex; threadMain() takes it and has the Runner follow it hop by hop, each hop being one
 * perform() whose curl callbacks feed the job's handlers. The result is stored under the mutex,
 * then _ended is set and _wakeUp posted, after which takeEnd() collects it. Other threads reach a
 * busy lane only through flags and a wake-up of curl's poll.
 */
#include "transfer/transfer_lane.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <algorithm>
#include <chrono>
#include <mutex>

#include <openssl/x509.h>
#include <pthread.h>

#include "base/errors.h"
#include "http/redirect_rule.h"
#include "tls/extra_roots.h"
#include "transfer/curl_library.h"
#include "transfer/shared_trust_store.h"

namespace qm {
namespace {

const CurlLibrary& curl() {
    return curlLibrary();
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What curl reads from a connection at once; larger pieces mean fewer calls per megabyte.
constexpr long kReceiveBufferSize = 256 * 1024;
// "Unbounded" for curl, which has a 300 s connect limit by default.
constexpr long kNoConnectLimitMs = 30L * 24 * 3600 * 1000;
// The longest the lane sleeps without looking at a cancel or a timer.
constexpr milliseconds kLongestPoll{250};

// The roots trusted besides the system's, as PEM: the build's extra root and whatever was added
// to Qt's default TLS configuration. Read on the application's thread.
QByteArray extraRootsPem() {
    QByteArray pem;
    // Throws in the caller of start(), before a job is queued, when the build's text holds no
    // certificate.
    for (const QSslCertificate& root : checkedExtraRootsIn(builtInExtraRootsPem())) {
        pem += root.toPem();
    }
    for (const QSslCertificate& root : QSslConfiguration::defaultConfiguration().caCertificates()) {
        // The line break keeps each BEGIN marker at the start of a line, whatever the text before
        // it ends with.
        pem += '\n' + root.toPem();
    }
    return pem;
}

// Gives a new connection the shared store; curl itself loads no roots (CURLOPT_CAINFO unset).
CURLcode useSharedStore(CURL*, void* sslContext, void* extraPem) {
    // Points into the running job, which threadMain() keeps alive for the whole exchange.
    X509_STORE* store = sharedTrustStore(*static_cast<const QByteArray*>(extraPem));
    if (store == nullptr) {
        // An error here makes curl give up the connection rather than go on with a context that
        // has no roots.
        return CURLE_SSL_CACERT_BADFILE;
    }
    // The context takes a reference of its own.
    curl().sslCtxSet1CertStore(static_cast<SSL_CTX*>(sslContext), store);
    // Drops the reference sharedTrustStore() handed over; without this each new connection would
    // leak one.
    X509_STORE_free(store);
    return CURLE_OK;
}

// Callers pass the URL first asked for, so a failure on a later hop still names the address the
// caller knows.
HttpClientError failureAbout(const QUrl& requested, const QString& reason) {
    return HttpClientError(
        QStringLiteral("GET %1 failed: %2").arg(urlForMessages(requested), reason));
}

}  // namespace

// The lane thread's libcurl handles and the state of the request on the wire.
class TransferLane::Runner {
public:
    Runner() : _multi(curl().multiInit()), _easy(curl().easyInit()) {
        if (_multi == nullptr || _easy == nullptr) {
            throw Error(QStringLiteral("libcurl could not make a transfer handle"));
        }
    }
    // The easy handle goes first, as libcurl asks; perform() has taken it out of the multi handle
    // whichever way it ended.
    ~Runner() {
        curl().easyCleanup(_easy);
        curl().multiCleanup(_multi);
    }

    // Called from other threads, which curl_multi_wakeup allows. A wake-up sent just before the
    // lane polls is not lost: the next poll returns at once.
    void wake() { curl().multiWakeup(_multi); }

    ExchangeEnd run(Job& job, const std::atomic<bool>& cancelled);

private:
    // The exchange's requests, one per redirect, until one ends it.
    ExchangeEnd runHops(Job& job, const std::atomic<bool>& cancelled);
    // How one request of the exchange (one hop of its redirects) ended.
    enum class Outcome {
        Complete,
        Redirect,
        BadStatus,
        HandlerFailed,
        // curl's connect limit ran out before the request was sent.
        ConnectTimedOut,
        // The request was sent, then nothing arrived for the receive timeout.
        TimedOut,
        Cancelled,
        Broken
    };

    Outcome perform(const QUrl& url, Job& job, const std::atomic<bool>& cancelled);
    void configure(const QUrl& url, Job& job);

    // curl takes plain functions, so these two pass the call on to the Runner that configure() set
    // as their data pointer.
    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self);
    static size_t onBodyPiece(char* data, size_t size, size_t count, void* self);
    size_t headerLine(const char* data, size_t length);
    // A line of the head being received that is not the empty line ending it.
    void addToHead(const QByteArray& raw);
    size_t bodyPiece(const char* data, size_t length);

    CURLM* _multi;
    CURL* _easy;
    // curl keeps only a pointer to this list, so it must live as long as the request that uses it.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> _headerList{nullptr, curl().slistFreeAll};
    char _errorText[CURL_ERROR_SIZE] = {};

    // The request under way.
    Job* _job = nullptr;
    ResponseHead _head;  // the head being received or accepted
    bool _headAccepted = false;
    bool _stopRequested = false;  // a callback asked to stop: the outcome says why
    Outcome _stopOutcome = Outcome::Broken;
    std::exception_ptr _handlerFailure;
    // Counts only bytes that onBody took without throwing.
    qint64 _bodyBytes = 0;
    // Where the current silence began; compared with the receive timeout once the request is out.
    Clock::time_point _lastActivity;
};

TransferLane::TransferLane() {
    curlLibrary();  // loads it, or throws before a thread exists
    _runner = std::make_unique<Runner>();
    // Started last, because threadMain() runs its jobs on _runner.
    _thread = std::thread([this] { threadMain(); });
}

TransferLane::~TransferLane() {
    endThread();
}

// Setting the flag under the mutex means the thread cannot miss it between testing its condition
// and falling asleep. cancel() then ends an exchange under way, and the notification wakes a
// thread that waits for a job. A second call is harmless, as stop() followed by the destructor
// makes one: the thread is no longer joinable.
void TransferLane::endThread() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    cancel();
    _jobReady.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void TransferLane::stop() {
    endThread();
    // An exchange handed over that the thread never took up ends as cancelled, so that the
    // coroutine waiting for its end is woken.
    std::lock_guard lock(_mutex);
    // Still set only when threadMain() saw _stopping before taking the job. An exchange that was
    // under way has stored its own end by the time the join returns.
    if (_job) {
        _end = ExchangeEnd{};
        _end.failure = std::make_exception_ptr(
            failureAbout(_job->request.url, QStringLiteral("Operation canceled")));
        _job.reset();
        _ended.store(true);
        _wakeUp.post();
    }
}

void TransferLane::start(ExchangeRequest request, ExchangeHandlers handlers) {
    Job job{std::move(request), std::move(handlers), extraRootsPem()};
    {
        std::lock_guard lock(_mutex);
        if (_stopping) {
            throw Error(QStringLiteral("The transfer lane was stopped"));
        }
        // Clears a cancel left from the exchange before, which would end this one at once. Doing
        // it under the lock that checks _stopping keeps it from wiping out the cancel of
        // endThread(), which comes after _stopping is set.
        _cancelled.store(false);
        _ended.store(false);
        // There is room for one job: a second start before the first is taken up would replace it,
        // so wait for an end before starting again.
        _job.emplace(std::move(job));
    }
    _jobReady.notify_all();
}

// Leaves an empty end behind. A second call would return neither head nor failure, which looks
// like success, so take each end once.
ExchangeEnd TransferLane::takeEnd() {
    std::lock_guard lock(_mutex);
    return std::exchange(_end, ExchangeEnd{});
}

// Returns without waiting for the end. The flag is set before the wake-up so that perform() finds
// it when its poll returns; a handler that is running is not interrupted.
void TransferLane::cancel() {
    _cancelled.store(true);
    _runner->wake();
}

void TransferLane::threadMain() {
    pthread_setname_np(pthread_self(), "qm-lane");
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(_mutex);
            _jobReady.wait(lock, [this] { return _stopping || _job.has_value(); });
            // Stopping wins over a queued job, which stop() then ends as cancelled.
            if (_stopping) {
                return;
            }
            job = std::move(_job);
            // A moved-from optional still has a value; without the reset the next wait would pass
            // at once and run an emptied job.
            _job.reset();
        }
        // Runs without the mutex, so that endThread() can set its flag while an exchange lasts.
        ExchangeEnd end = _runner->run(*job, _cancelled);
        {
            std::lock_guard lock(_mutex);
            _end = std::move(end);
        }
        // Set only after _end is stored, so whoever sees the flag finds the result; the post
        // follows so that the woken coroutine finds the flag set.
        _ended.store(true);
        _wakeUp.post();
    }
}

ExchangeEnd TransferLane::Runner::runHops(Job& job, const std::atomic<bool>& cancelled) {
    const QUrl requested = job.request.url;
    RedirectRule redirects(requested, job.request.options.followRedirects);
    ExchangeEnd end;
    QUrl url = requested;
    for (;;) {
        try {
            // Checked on every hop, so a redirect's target is held to the same rule as the first
            // URL.
            requireHttpScheme(url);
        } catch (...) {
            end.failure = std::current_exception();
            return end;
        }
        const Outcome outcome = perform(url, job, cancelled);
        if (_headAccepted) {
            // Kept even when the body then fails: the caller can receive a head and a failure
            // together.
            end.head = _head;
        }
        switch (outcome) {
            case Outcome::Complete:
                // Leaves the switch for the return below with no failure set; only a redirect goes
                // round the loop again.
                break;
            case Outcome::HandlerFailed:
                end.failure = _handlerFailure;
                end.handlerFailed = true;
                return end;
            case Outcome::BadStatus: {
                // Trimmed because the phrase may be empty: status 404 without one gives "status
                // 404" and no trailing blank.
                const QString reason = QStringLiteral("the server answered status %1 %2")
                                           .arg(_head.status)
                                           .arg(QString::fromLatin1(_head.reasonPhrase))
                                           .trimmed();
                end.failure = std::make_exception_ptr(HttpStatusError(
                    _head.status,
                    QStringLiteral("GET %1 failed: %2").arg(urlForMessages(requested), reason)));
                return end;
            }
            case Outcome::TimedOut:
                end.failure = std::make_exception_ptr(failureAbout(
                    requested, QStringLiteral("nothing was received for %1 ms (receive timeout)")
                                   .arg(job.request.options.receiveTimeout.count())));
                return end;
            case Outcome::ConnectTimedOut:
                end.failure = std::make_exception_ptr(failureAbout(
                    requested,
                    QStringLiteral("no connection with its TLS handshake within %1 ms (connect "
                                   "timeout)")
                        .arg(
                            job.request.options.connectTimeout.value_or(milliseconds(0)).count())));
                return end;
            case Outcome::Cancelled:
                end.failure = std::make_exception_ptr(
                    failureAbout(requested, QStringLiteral("Operation canceled")));
                return end;
            case Outcome::Broken: {
                const qint64 announced = _headAccepted ? _head.contentLength() : -1;
                QString reason = QString::fromUtf8(_errorText).trimmed();
                // A short body is reported by its numbers instead of curl's text: with 1000 bytes
                // announced and 400 taken, the reason is "the body ended after 400 of the 1000
                // bytes announced". Without an accepted head or a known length, curl's text stays.
                if (_headAccepted && announced >= 0 && _bodyBytes < announced) {
                    reason = QStringLiteral("the body ended after %1 of the %2 bytes announced")
                                 .arg(_bodyBytes)
                                 .arg(announced);
                }
                end.failure = std::make_exception_ptr(failureAbout(requested, reason));
                return end;
            }
            case Outcome::Redirect:
                try {
                    // Gets this hop's URL, not the first one, together with its status and
                    // Location. An exception ends the exchange as its failure.
                    url = redirects.next(url, _head.status, _head.header("Location"));
                } catch (...) {
                    end.failure = std::current_exception();
                    return end;
                }
                continue;
        }
        return end;
    }
}

// onEnd runs once for the exchange, not once per hop. Its exception makes even a complete exchange
// a failure and replaces a network failure, but a handler's earlier exception is kept.
ExchangeEnd TransferLane::Runner::run(Job& job, const std::atomic<bool>& cancelled) {
    ExchangeEnd end = runHops(job, cancelled);
    if (job.handlers.onEnd) {
        try {
            job.handlers.onEnd();
        } catch (...) {
            // Work the handlers handed off failed: that is the reason, unless a handler's own.
            if (!end.handlerFailed) {
                end.failure = std::current_exception();
                end.handlerFailed = true;
            }
        }
    }
    return end;
}

void TransferLane::Runner::configure(const QUrl& url, Job& job) {
    // Drops the last request's options, with their pointers to an earlier job and header list.
    // Open connections belong to the multi handle and can be used again.
    curl().easyReset(_easy);
    const RequestOptions& options = job.request.options;
    // curl copies string options, so the temporary may go at the end of the statement.
    curl().easySetopt(_easy, CURLOPT_URL, url.toEncoded().constData());
    curl().easySetopt(_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(_easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Signals concern the whole process, and curl may otherwise use one to time out a name lookup
    // on this thread.
    curl().easySetopt(_easy, CURLOPT_NOSIGNAL, 1L);
    // runHops() follows redirects itself, so that RedirectRule judges each one.
    curl().easySetopt(_easy, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl().easySetopt(_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easySetopt(_easy, CURLOPT_ERRORBUFFER, _errorText);
    curl().easySetopt(_easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl().easySetopt(_easy, CURLOPT_CONNECTTIMEOUT_MS,
                      options.connectTimeout ? static_cast<long>(options.connectTimeout->count())
                                             : kNoConnectLimitMs);
    // Set to null explicitly, as the reset may have restored curl's built-in paths, from which it
    // would load roots again for each connection.
    curl().easySetopt(_easy, CURLOPT_CAINFO, nullptr);
    curl().easySetopt(_easy, CURLOPT_CAPATH, nullptr);
    curl().easySetopt(_easy, CURLOPT_SSL_CTX_FUNCTION, &useSharedStore);
    curl().easySetopt(_easy, CURLOPT_SSL_CTX_DATA, &job.extraRootsPem);
    curl().easySetopt(_easy, CURLOPT_HEADERFUNCTION, &Runner::onHeaderLine);
    curl().easySetopt(_easy, CURLOPT_HEADERDATA, this);
    curl().easySetopt(_easy, CURLOPT_WRITEFUNCTION, &Runner::onBodyPiece);
    curl().easySetopt(_easy, CURLOPT_WRITEDATA, this);
    // curl adds "Accept: */*" by default; the request carries only what the caller asked for.
    curl_slist* headers = curl().slistAppend(nullptr, "Accept:");
    for (const auto& [name, value] : job.request.headers) {
        headers = curl().slistAppend(headers, (name + ": " + value).constData());
    }
    curl().easySetopt(_easy, CURLOPT_HTTPHEADER, headers);
    _headerList.reset(headers);
}

// Each pass lets curl do what it can without blocking, then looks for the request's end, a cancel,
// silence and a due tick, and sleeps until the next of these can matter. Callbacks run inside
// multiPerform and cannot leave the loop: they record _stopOutcome and make curl end the request,
// which the next look at the messages picks up.
TransferLane::Runner::Outcome TransferLane::Runner::perform(const QUrl& url, Job& job,
                                                            const std::atomic<bool>& cancelled) {
    _job = &job;
    _head = ResponseHead{};
    // Set per hop and left alone by addToHead(), so an accepted head names the URL that answered.
    _head.url = url;
    _headAccepted = false;
    _stopRequested = false;
    _handlerFailure = nullptr;
    _bodyBytes = 0;
    // Cleared so that an earlier request's text cannot explain this one's failure.
    _errorText[0] = '\0';
    configure(url, job);

    const milliseconds silence = job.request.options.receiveTimeout;
    const milliseconds tick = job.handlers.onTick ? job.handlers.tickInterval : milliseconds(0);
    Clock::time_point nextTick = Clock::now() + tick;
    bool requestSent = false;
    _lastActivity = Clock::now();

    curl().multiAddHandle(_multi, _easy);
    Outcome outcome = Outcome::Complete;
    for (;;) {
        int running = 0;
        curl().multiPerform(_multi, &running);
        int queued = 0;
        bool done = false;
        CURLcode result = CURLE_OK;
        while (CURLMsg* message = curl().multiInfoRead(_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == _easy) {
                done = true;
                result = message->data.result;
            }
        }
        if (done) {
            // Tested first: a callback's stop reaches curl as a write error and would otherwise
            // pass for a broken transfer.
            if (_stopRequested) {
                outcome = _stopOutcome;
            } else if (result == CURLE_OPERATION_TIMEDOUT && !requestSent) {
                // No limit on the whole transfer is set, so a curl timeout before the request is
                // out comes from the connect limit.
                outcome = Outcome::ConnectTimedOut;
            } else if (result != CURLE_OK) {
                // curl does not fill the error buffer for every failure; the general text for the
                // code stands in.
                if (_errorText[0] == '\0') {
                    qstrncpy(_errorText, curl().easyStrerror(result), sizeof _errorText);
                }
                outcome = Outcome::Broken;
            }
            break;
        }
        // Looked at after the messages, so a request that has already finished keeps its own
        // outcome.
        if (cancelled.load()) {
            outcome = Outcome::Cancelled;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!requestSent) {
            // The silence is timed from the moment the request goes out, after connecting.
            curl_off_t sentAt = 0;
            // Microseconds until curl was ready to send; 0 while it is still connecting or in the
            // handshake.
            curl().easyGetinfo(_easy, CURLINFO_PRETRANSFER_TIME_T, &sentAt);
            if (sentAt > 0) {
                requestSent = true;
                _lastActivity = now;
            }
        }
        if (requestSent && now - _lastActivity >= silence) {
            outcome = Outcome::TimedOut;
            break;
        }
        if (tick.count() > 0 && now >= nextTick) {
            // Counted from now, so missed ticks are not made up: with a 1000 ms interval, a tick
            // run at 1300 ms puts the next at 2300 ms.
            nextTick = now + tick;
            try {
                job.handlers.onTick();
            } catch (...) {
                _handlerFailure = std::current_exception();
                outcome = Outcome::HandlerFailed;
                break;
            }
        }
        // Comes on every pass once the head is accepted, so the handler must be cheap when it has
        // nothing to pass on.
        if (job.handlers.onIdle && _headAccepted) {
            try {
                job.handlers.onIdle();
            } catch (...) {
                _handlerFailure = std::current_exception();
                outcome = Outcome::HandlerFailed;
                break;
            }
        }
        // The wait is the shortest of the cap, the silence left and the time to the next tick.
        // Rounding up avoids spinning: 0.4 ms left becomes 1 ms, where cutting it to 0 would poll
        // again and again before the limit is reached.
        milliseconds wait = kLongestPoll;
        if (requestSent) {
            wait = std::min(
                wait, std::chrono::ceil<milliseconds>(_lastActivity + silence - Clock::now()));
        }
        if (tick.count() > 0) {
            wait = std::min(wait, std::chrono::ceil<milliseconds>(nextTick - Clock::now()));
        }
        // Handlers may have run past a limit, which makes the wait negative; 0 lets the next pass
        // deal with it at once.
        curl().multiPoll(_multi, nullptr, 0, static_cast<int>(std::max<qint64>(wait.count(), 0)),
                         nullptr);
    }
    // Also abandons a request that is still running after a cancel, a timeout or a handler's
    // exception. The handle must be out before the next hop configures and adds it again.
    curl().multiRemoveHandle(_multi, _easy);
    _job = nullptr;
    return outcome;
}

size_t TransferLane::Runner::onHeaderLine(char* data, size_t size, size_t count, void* self) {
    return static_cast<Runner*>(self)->headerLine(data, size * count);
}

size_t TransferLane::Runner::onBodyPiece(char* data, size_t size, size_t count, void* self) {
    return static_cast<Runner*>(self)->bodyPiece(data, size * count);
}

void TransferLane::Runner::addToHead(const QByteArray& raw) {
    if (raw.startsWith(' ') || raw.startsWith('\t')) {
        // A folded line (obs-fold) continues the field before it; blanks alone add nothing.
        const QByteArray more = raw.trimmed();
        // "X-Note: one" followed by "  two" becomes "one two". A folded line before any field has
        // nothing to continue and is dropped.
        if (!_head.fields.isEmpty() && !more.isEmpty()) {
            QByteArray& value = _head.fields.last().second;
            value += value.isEmpty() ? more : ' ' + more;
        }
        return;
    }
    const QByteArray line = raw.trimmed();
    if (line.startsWith("HTTP/")) {
        // A new head: an interim 1xx, a redirect's or the final one.
        const QList<QByteArray> parts = line.split(' ');
        // Keeps the fields of an interim head out of the final one.
        _head.fields.clear();
        // "HTTP/1.1 404 Not Found" gives status 404, and the phrase starts at 8 + 3 + 2 = 13: "Not
        // Found". A status that is no number becomes 0, which headerLine() does not accept.
        _head.status = parts.size() > 1 ? parts[1].toInt() : 0;
        _head.reasonPhrase =
            parts.size() > 2 ? line.mid(parts[0].size() + parts[1].size() + 2) : QByteArray();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // Splits at the first colon only, so a URL as value keeps its own. A line with no colon or no
    // name is ignored.
    if (colon > 0) {
        _head.fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
}

// Collects lines until the empty one, then decides from the status whether the request goes on.
// Returning length continues; 0 makes curl end the request.
size_t TransferLane::Runner::headerLine(const char* data, size_t length) {
    _lastActivity = Clock::now();
    if (_headAccepted) {
        // The trailers of a chunked body, or whatever else follows: the exchange has its head.
        return length;
    }
    const QByteArray raw(data, static_cast<qsizetype>(length));
    // Only an empty line ends a head; a line of blanks is a folded one.
    if (raw != "\r\n" && raw != "\n") {
        addToHead(raw);
        return length;
    }
    // The empty line that ends a head.
    const int status = _head.status;
    if (status >= 100 && status < 200) {
        // An interim answer: the request goes on, and the next status line replaces this head.
        return length;
    }
    const auto stop = [this](Outcome outcome) {
        _stopRequested = true;
        _stopOutcome = outcome;
        return size_t{0};
    };
    // A redirect status without Location falls through and ends as BadStatus.
    if (isRedirect(status) && _head.hasHeader("Location")) {
        return stop(Outcome::Redirect);  // the redirect's own body is of no use
    }
    if (status < 200 || status > 299) {
        return stop(Outcome::BadStatus);
    }
    if (_job->handlers.onHead) {
        try {
            // Runs before _headAccepted is set, so a head the handler refuses is not reported in
            // the exchange's end.
            _job->handlers.onHead(_head);
        } catch (...) {
            _handlerFailure = std::current_exception();
            return stop(Outcome::HandlerFailed);
        }
    }
    _headAccepted = true;
    // Taken again so that time spent in onHead does not count as silence.
    _lastActivity = Clock::now();
    return length;
}

size_t TransferLane::Runner::bodyPiece(const char* data, size_t length) {
    if (!_headAccepted) {
        return length;  // the body of an interim answer; never reached for a final one
    }
    if (_job->handlers.onBody) {
        try {
            _job->handlers.onBody(data, static_cast<qint64>(length));
        } catch (...) {
            _handlerFailure = std::current_exception();
            // Recorded before returning 0, since perform() learns the real cause only from these
            // fields.
            _stopRequested = true;
            _stopOutcome = Outcome::HandlerFailed;
            return 0;
        }
    }
    _bodyBytes += static_cast<qint64>(length);
    _lastActivity = Clock::now();  // the handler's time is no silence of the server
    return length;
}

}  // namespace qm
