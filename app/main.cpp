#include "main.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "app.h"
#include "crash/crash_reporter.h"
#include "crash/unhandled.h"
#include "native/bridge/native_lib.h"
#include "production_steps.h"
#include "settings.h"
#include "startup/startup_timeline.h"

namespace qm {
namespace {

void setOptions(crash::Options& options) {
    options.dsn = QString::fromUtf8(settings::sentryDsn);
    options.tracesSampleRate = 1.0;
    options.environment = QStringLiteral("production");
    options.traceBreadcrumbs = settings::traceBreadcrumbs;
}

// The toolkit's handling of an error that nothing caught during start-up: print it and end.
QCoro::Task<> runMain(AttachContent attach) {
    try {
        co_await main(std::move(attach));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quillmere Installer could not start: %s\n", error.what());
        QCoreApplication::exit(1);
    }
}

}  // namespace

QCoro::Task<> main(AttachContent attach) {
    co_await native::NativeLib::instance().init();
    startup::mark("native_library");
    crash::start(setOptions, [attach] {
        startup::mark("crash_reporter");
        attach(new App(productionSteps()));
        startup::mark("content");
    });
}

void startApp(AttachContent attach) {
    // main runs once the event loop does, as the toolkit runs it after its engine has started;
    // only then can a failed start-up end the loop.
    QTimer::singleShot(0, qApp,
                       [attach = std::move(attach)] { crash::runDetached(runMain(attach)); });
}

}  // namespace qm
