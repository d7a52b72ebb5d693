// qm-sentry-sink [--port N] [--key K] [--project P]
// A local Sentry server: prints its DSN on the first line, then one line per received event
// and one indented line per breadcrumb of that event.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QTextStream>
#include <cstdio>

#include "sentry_event_fields.h"
#include "sentry_sink.h"

namespace {

// Prints the summary first and the breadcrumbs under it in the order of the array. An event
// without breadcrumbs yields an empty array at the end of the chain, so only the summary appears.
void printEvent(QTextStream& out, const QJsonObject& event) {
    out << qm::sentry_event::summary(event) << '\n';
    const QJsonArray crumbs = event.value(QStringLiteral("breadcrumbs"))
                                  .toObject()
                                  .value(QStringLiteral("values"))
                                  .toArray();
    for (const QJsonValue& crumb : crumbs) {
        const QJsonObject fields = crumb.toObject();
        out << "    " << fields.value(QStringLiteral("timestamp")).toString() << ' '
            << qm::sentry_event::oneLine(fields.value(QStringLiteral("message")).toString())
            << '\n';
    }
    // Output to a pipe or file is buffered, so without the flush a reader would see an event only
    // much later.
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm-sentry-sink"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local Sentry server that prints events."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("Public key that clients must send."),
                                       QStringLiteral("K"), QStringLiteral("sinkpublickey"));
    const QCommandLineOption projectOption(QStringLiteral("project"),
                                           QStringLiteral("Project id (a number)."),
                                           QStringLiteral("P"), QStringLiteral("42"));
    parser.addOptions({portOption, keyOption, projectOption});
    // Ends the program itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The upper limit keeps the later cast to quint16 exact: 65536 would otherwise turn into 0 and
    // silently mean any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "qm-sentry-sink: --port needs a number from 0 to 65535\n");
        return 2;
    }
    qm::SentrySink sink(parser.value(keyOption), parser.value(projectOption));
    // A port that cannot be opened ends with 1, while a bad argument ends with 2, so that a script
    // can tell them apart.
    try {
        sink.start(static_cast<quint16>(port));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm-sentry-sink: %s\n", error.what());
        return 1;
    }
    QTextStream out(stdout);
    // The DSN can be printed only after start(), because with port 0 the real port is known only
    // once the server listens. It is flushed before exec() blocks, so that a waiting script can
    // read it.
    out << sink.dsn() << '\n';
    out.flush();
    // No event is lost by connecting this late, since connections are served only once exec() runs
    // the event loop. The lambda refers to out, which lives until main() returns.
    QObject::connect(&sink, &qm::SentrySink::eventReceived, &app,
                     [&out](const QJsonObject& event) { printEvent(out, event); });
    return app.exec();
}
