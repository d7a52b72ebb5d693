#include "main.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <cstdio>

#include "app.h"
#include "crash/crash_reporter.h"
#include "native/bridge/native_lib.h"
#include "production_steps.h"
#include "settings.h"

namespace qm {
namespace {

void setOptions(crash::Options& options) {
    options.dsn = QString::fromUtf8(settings::sentryDsn);
    options.tracesSampleRate = 1.0;
    options.environment = QStringLiteral("production");
}

void attachApp(QWidget* host) {
    auto* app = new App(productionSteps(), host);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
}

// The toolkit's handling of an error that nothing caught during start-up: print it and end.
QCoro::Task<> runMain(QWidget* host) {
    try {
        co_await main(host);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quillmere Installer could not start: %s\n", error.what());
        QCoreApplication::exit(1);
    }
}

}  // namespace

QCoro::Task<> main(QWidget* host) {
    co_await native::NativeLib::instance().init();
    crash::start(setOptions, [host] { attachApp(host); });
}

void startApp(QWidget* host) {
    QCoro::connect(runMain(host), host, [] {});
}

}  // namespace qm
