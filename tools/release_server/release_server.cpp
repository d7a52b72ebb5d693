/*
 * A loopback TCP server that chooses a response plan for each request target. incomingConnection()
 * wraps every accepted socket, TLS or plain, in an Exchange with a callback into route(), which
 * counts the path and leaves the choice to plan(). What the setters store is read when a
 * connection or request arrives, so a change shows from the next one on.
 */
#include "release_server.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QUrlQuery>

#include "exchange.h"

namespace qm::tools {
namespace {

// The number in a path segment, or -1 when it is not one.
qint64 number(const QStringList& segments, int index) {
    // A missing segment reads as an empty string, which does not parse, so it gives -1 just as
    // "abc" and "-5" do.
    bool ok = false;
    const qint64 value = segments.value(index).toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

ResponsePlan redirectTo(const QByteArray& location) {
    ResponsePlan plan = ResponsePlan::text(302, "redirect\n");
    plan.headers.emplaceBack("Location", location);
    return plan;
}

ResponsePlan withFault(qint64 size, const QString& scenario) {
    ResponsePlan plan = ResponsePlan::generated(size);
    // The result is not checked because the callers below pass fixed names that applyScenario()
    // knows.
    applyScenario(plan, scenario);
    return plan;
}

}  // namespace

ReleaseServer::ReleaseServer(QObject* parent) : QTcpServer(parent) {}

// Affects connections accepted from now on and the scheme of baseUrl(), so call it before start()
// and before handing out the URL.
void ReleaseServer::enableTls(const QSslCertificate& certificate, const QSslKey& key) {
    tls_ = true;
    certificate_ = certificate;
    key_ = key;
}

// Keeps only the path and the file name; the file is not opened here. "/tmp/a.dmg" is served as
// "/image/a.dmg".
void ReleaseServer::setImageFile(const QString& path) {
    imageFile_ = path;
    imageName_ = QFileInfo(path).fileName();
}

void ReleaseServer::setGeneratedImage(const QString& name, qint64 size) {
    // An empty path is what makes imagePlan() generate the body, so of the two image setters the
    // last one called wins.
    imageFile_.clear();
    imageName_ = name;
    imageSize_ = size;
}

bool ReleaseServer::setImageScenario(const QString& scenario) {
    // Tries the name on a throwaway plan, so an unknown one leaves the current scenario in place.
    // The real plan gets it in imagePlan(), where the size of the body is known.
    ResponsePlan probe = ResponsePlan::generated(0);
    if (!applyScenario(probe, scenario)) {
        return false;
    }
    scenario_ = scenario;
    return true;
}

void ReleaseServer::setManifestBaseUrl(const QUrl& base) {
    manifestBase_ = base;
}

void ReleaseServer::setResponse(const QString& path, const ResponsePlan& plan) {
    responses_.insert(path, plan);
}

bool ReleaseServer::start(quint16 port) {
    return listen(QHostAddress::LocalHost, port);
}

// The port is 0 until the server listens, so call this after start().
QUrl ReleaseServer::baseUrl() const {
    QUrl url;
    url.setScheme(tls_ ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    return url;
}

QUrl ReleaseServer::imageUrl() const {
    QUrl url = manifestBase_.isEmpty() ? baseUrl() : manifestBase_;
    // The path of the base is kept as a prefix: a base path of "/a" gives "/a/image/" and the
    // name.
    url.setPath(url.path() + QStringLiteral("/image/") + imageName_);
    return url;
}

int ReleaseServer::requestCount(const QString& path) const {
    return counts_.value(path);
}

QByteArray ReleaseServer::manifest() const {
    const QString image = imageUrl().toString();
    return QJsonDocument(
               QJsonObject{{QStringLiteral("macM1"), image}, {QStringLiteral("macIntel"), image}})
        .toJson(QJsonDocument::Compact);
}

ResponsePlan ReleaseServer::imagePlan() const {
    ResponsePlan plan;
    if (imageFile_.isEmpty()) {
        plan = ResponsePlan::generated(imageSize_);
    } else {
        plan.headers.emplaceBack("Content-Type", "application/octet-stream");
        plan.filePath = imageFile_;
    }
    // Applied last, since the scenario measures the body and may replace the whole plan, as
    // status-404 does.
    applyScenario(plan, scenario_);
    return plan;
}

ResponsePlan ReleaseServer::route(const QByteArray& target) {
    const QUrl url(QString::fromLatin1(target));
    const QString path = url.path(QUrl::FullyDecoded);
    // Counted by decoded path without the query, so "/a?x=1" and "/a" share a count. Paths that
    // end in a 404 are counted too.
    counts_[path] += 1;
    return plan(path, url);
}

ResponsePlan ReleaseServer::plan(const QString& path, const QUrl& target) const {
    // Looked up first, so a response set for a path hides the built-in one.
    if (responses_.contains(path)) {
        return responses_.value(path);
    }
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString head = segments.value(0);
    const qint64 n = number(segments, 1);
    if (path == QLatin1String("/dev=false")) {
        return ResponsePlan::text(200, manifest(), "application/json");
    }
    if (head == QLatin1String("manifest-as") && segments.size() == 3) {
        return ResponsePlan::text(200, manifest(), (segments[1] + u'/' + segments[2]).toLatin1());
    }
    if (head == QLatin1String("image") && segments.value(1) == imageName_) {
        return imagePlan();
    }
    if (head == QLatin1String("bytes") && n >= 0) {
        return ResponsePlan::generated(n);
    }
    if (path == QLatin1String("/empty")) {
        return ResponsePlan::generated(0);
    }
    if (head == QLatin1String("no-length") && n >= 0) {
        return withFault(n, QStringLiteral("no-length"));
    }
    if (head == QLatin1String("gzip") && n >= 0) {
        return withFault(n, QStringLiteral("gzip"));
    }
    if (path == QLatin1String("/stall-head")) {
        return withFault(16, QStringLiteral("stall-head"));
    }
    if (head == QLatin1String("stall-body") && n >= 0) {
        // The scenario strikes at half the body, so doubling the size puts the fault after exactly
        // n bytes: "/stall-body/100" plans 200 bytes and stalls after 100. "drop" below works the
        // same way.
        return withFault(2 * n, QStringLiteral("stall-body"));
    }
    if (head == QLatin1String("drop") && n >= 0) {
        return withFault(2 * n, QStringLiteral("drop"));
    }
    if (head == QLatin1String("lie-length") && n >= 0) {
        return withFault(n, QStringLiteral("lie-length"));
    }
    const qint64 ms = number(segments, 2);
    if (head == QLatin1String("pause") && n >= 0 && ms >= 0) {
        // Built by hand because the "pause" scenario has a fixed length, while here the third
        // segment gives the milliseconds.
        ResponsePlan plan = ResponsePlan::generated(2 * n);
        plan.pauseAfter = n;
        plan.pauseMs = static_cast<int>(ms);
        return plan;
    }
    if (head == QLatin1String("slow") && n >= 0 && ms >= 0) {
        // "/slow/3/50" plans 3072 bytes in three pieces of 1024, paced at 50 ms.
        ResponsePlan plan = ResponsePlan::generated(n * 1024);
        plan.tricklePiece = 1024;
        plan.trickleMs = static_cast<int>(ms);
        return plan;
    }
    // Counts down one hop per request: "/redirect/3" leads through 2 and 1 to "/bytes/16", three
    // redirects in all. "/redirect/0" answers with the 16 bytes directly.
    if (head == QLatin1String("redirect") && n > 1) {
        return redirectTo("/redirect/" + QByteArray::number(n - 1));
    }
    if (head == QLatin1String("redirect") && n == 1) {
        return redirectTo("/bytes/16");
    }
    if (head == QLatin1String("redirect") && n == 0) {
        return ResponsePlan::generated(16);
    }
    if (path == QLatin1String("/redirect-to")) {
        return redirectTo(
            QUrlQuery(target).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded).toUtf8());
    }
    if (head == QLatin1String("status") && n >= 100 && n <= 599) {
        return ResponsePlan::text(static_cast<int>(n), "status\n");
    }
    return ResponsePlan::text(404, "no such path\n");
}

void ReleaseServer::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = tls_ ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket has no parent and no exchange yet, so nothing else would free it.
        delete socket;
        return;
    }
    auto* exchange =
        new Exchange(socket, [this](const QByteArray& target) { return route(target); });
    // A connection still open when the server goes away goes with it.
    exchange->setParent(this);
    if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
        secure->setLocalCertificate(certificate_);
        secure->setPrivateKey(key_);
        // Clients are not asked for a certificate of their own.
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Comes last because the handshake needs the certificate and key already set.
        secure->startServerEncryption();
    }
}

}  // namespace qm::tools
