// qm-release-server: the local release server as a program, for the demo and the benches.
// Prints its base URL on the first line of standard output, then serves until killed.
// --rate and --latency make it a line of limited speed and of a given round trip; both hold
// together.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <chrono>
#include <cstdio>

#include "release_server.h"

namespace {

// Ends the program with status 2 when the file cannot be opened, so callers need no error path. An
// empty file is no error here and gives an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qm-release-server: cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        std::exit(2);
    }
    return file.readAll();
}

// Being noreturn, it lets the option checks below continue without an else branch.
[[noreturn]] void fail(const QString& text) {
    std::fprintf(stderr, "qm-release-server: %s\n", qPrintable(text));
    std::exit(2);
}

}  // namespace

// Checks the options and hands them to the server before it listens, then prints the URL, connects
// the log lines and enters the event loop. A bad option ends the program with status 2 before the
// URL is printed, so a caller that reads the first line knows the server is up.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local release endpoint and image server"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (0: any free)"),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"),
                                  QStringLiteral("PEM certificate: serve HTTPS"),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key"),
                                 QStringLiteral("file"));
    const QCommandLineOption image(QStringLiteral("image"),
                                   QStringLiteral("File served as /image/<its name>"),
                                   QStringLiteral("file"));
    const QCommandLineOption imageSize(
        QStringLiteral("image-size"),
        QStringLiteral("Without --image: size of the generated /image/Quillmere.dmg"),
        QStringLiteral("bytes"));
    const QCommandLineOption base(QStringLiteral("manifest-base-url"),
                                  QStringLiteral("Base URL of the image named in the manifest"),
                                  QStringLiteral("url"));
    const QCommandLineOption scenario(
        QStringLiteral("scenario"),
        QStringLiteral("Fault of the image path: normal, stall-head, stall-body, slow, pause, "
                       "drop, lie-length, no-length, gzip, empty, status-404, status-500, "
                       "flaky-network"),
        QStringLiteral("name"), QStringLiteral("normal"));
    const QCommandLineOption manifest(
        QStringLiteral("manifest"),
        QStringLiteral("Serve this file as the release manifest (/dev=false) instead of the "
                       "one naming the image"),
        QStringLiteral("file"));
    const QCommandLineOption staticDir(
        QStringLiteral("static-dir"),
        QStringLiteral("Serve the files of this folder (a published release) as a static host "
                       "does, instead of the built-in paths"),
        QStringLiteral("folder"));
    const QCommandLineOption cutAt(
        QStringLiteral("cut-at"),
        QStringLiteral("Reset the image's body once at this byte (repeatable, or comma separated)"),
        QStringLiteral("bytes"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("Send every body no faster than this many bytes per second in all (a "
                       "line of 100 Mbit/s is 12500000)"),
        QStringLiteral("bytes"));
    const QCommandLineOption latency(
        QStringLiteral("latency"),
        QStringLiteral("Write every response head this many milliseconds after its request (a "
                       "line's round trip); other connections are served meanwhile"),
        QStringLiteral("ms"));
    parser.addOptions({port, cert, key, image, imageSize, base, scenario, manifest, staticDir,
                       cutAt, rate, latency});
    // Ends the program by itself for --help and for an unknown option.
    parser.process(app);

    qm::tools::ReleaseServer server;
    // Once this has passed, testing one of the two options is enough to know that both files were
    // named.
    if (parser.isSet(cert) != parser.isSet(key)) {
        fail(QStringLiteral("--tls-cert and --tls-key go together"));
    }
    if (parser.isSet(cert)) {
        const QSslCertificate certificate(readFile(parser.value(cert)), QSsl::Pem);
        // QSslKey has to be told the algorithm, so the same file is parsed once as RSA and once as
        // EC. The attempt that does not fit gives a null key, and only two null keys are an error.
        const QSslKey privateKey(readFile(parser.value(key)), QSsl::Rsa, QSsl::Pem);
        const QSslKey ecKey(readFile(parser.value(key)), QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || (privateKey.isNull() && ecKey.isNull())) {
            fail(QStringLiteral("the TLS certificate or key does not parse"));
        }
        server.enableTls(certificate, privateKey.isNull() ? ecKey : privateKey);
    }
    // --image wins: when both are given, --image-size is neither checked nor used. With neither,
    // the server keeps the image it was constructed with.
    if (parser.isSet(image)) {
        if (!QFile::exists(parser.value(image))) {
            fail(QStringLiteral("no image at %1").arg(parser.value(image)));
        }
        server.setImageFile(parser.value(image));
    } else if (parser.isSet(imageSize)) {
        bool ok = false;
        // A failed conversion also returns 0, so only ok tells "abc" from a valid 0. Zero is
        // accepted and gives an empty image.
        const qint64 size = parser.value(imageSize).toLongLong(&ok);
        if (!ok || size < 0) {
            fail(QStringLiteral("--image-size needs a byte count"));
        }
        server.setGeneratedImage(QStringLiteral("Quillmere.dmg"), size);
    }
    if (parser.isSet(base)) {
        server.setManifestBaseUrl(QUrl(parser.value(base)));
    }
    // The file is read once, here, so an edit to it shows only after a restart. A response set for
    // a path is looked up before the built-in manifest, so --manifest-base-url has no effect on
    // this text.
    if (parser.isSet(manifest)) {
        server.setResponse(QStringLiteral("/dev=false"),
                           qm::tools::ResponsePlan::text(200, readFile(parser.value(manifest)),
                                                         "application/json"));
    }
    if (parser.isSet(staticDir)) {
        if (!QFileInfo(parser.value(staticDir)).isDir()) {
            fail(QStringLiteral("no folder at %1").arg(parser.value(staticDir)));
        }
        server.setStaticFolder(parser.value(staticDir));
    }
    // Repeated options and comma lists add up: "--cut-at 100,200 --cut-at 300" plans cuts at 100,
    // 200 and 300. Empty parts are skipped, so "100,,200" is accepted as two cuts.
    for (const QString& cuts : parser.values(cutAt)) {
        for (const QString& cut : cuts.split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 offset = cut.toLongLong(&ok);
            if (!ok || offset <= 0) {
                fail(QStringLiteral("--cut-at needs byte offsets above 0"));
            }
            server.addImageCut(offset);
        }
    }
    if (parser.isSet(rate)) {
        bool ok = false;
        const qint64 bytesPerSecond = parser.value(rate).toLongLong(&ok);
        // Zero is an error and does not mean unlimited; for that, leave the option out, and no
        // rate is set.
        if (!ok || bytesPerSecond <= 0) {
            fail(QStringLiteral("--rate needs bytes per second above 0"));
        }
        server.setLineRate(bytesPerSecond);
    }
    if (parser.isSet(latency)) {
        bool ok = false;
        // A number too large for an int also clears ok, so it is refused here and not cut short.
        const int ms = parser.value(latency).toInt(&ok);
        if (!ok || ms < 0) {
            fail(QStringLiteral("--latency needs milliseconds, 0 or more"));
        }
        server.setResponseLatency(std::chrono::milliseconds(ms));
    }
    // Runs even without --scenario, since the option defaults to "normal". An unknown name stops
    // the program before it listens.
    if (!server.setImageScenario(parser.value(scenario))) {
        fail(QStringLiteral("unknown scenario %1").arg(parser.value(scenario)));
    }
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // The range check has to come before the cast, which would turn 65536 into 0 and so ask for
    // any free port. start() runs last, once every option has been handed over, so the first
    // connection already meets the full configuration.
    if (!portOk || portNumber > 65535 || !server.start(static_cast<quint16>(portNumber))) {
        fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                 .arg(parser.value(port), server.errorString()));
    }
    // Printed only after start(): with --port 0 the real port is not known until the server
    // listens.
    std::printf("%s\n", qPrintable(server.baseUrl().toString()));
    // Standard output is usually block buffered when it goes to a pipe. Without the flush, a
    // program that started this one could wait for the URL without end.
    std::fflush(stdout);
    // Connecting this late loses no signal, because connections are handled only once the event
    // loop runs below. It also keeps the URL on the first line, ahead of any log line.
    QObject::connect(&server, &qm::tools::ReleaseServer::imageCutPlanned, [](qint64 offset) {
        std::printf("cut the image at byte %lld\n", static_cast<long long>(offset));
        std::fflush(stdout);
    });
    // One line per answered request: what a bench counts as the bytes on the wire.
    QObject::connect(&server, &qm::tools::ReleaseServer::exchangeEnded,
                     [](const QByteArray& target, qint64 bytes) {
                         std::printf("sent %lld bytes for %s\n", static_cast<long long>(bytes),
                                     target.constData());
                         // Flushed line by line so that a bench reading the pipe sees each count
                         // as the exchange ends.
                         std::fflush(stdout);
                     });
    return app.exec();
}
