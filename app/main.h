// The app library's start-up entry, run once the runner's window exists.
//
// Contract
// - main(host) first awaits NativeLib::init(). Nothing else of the app runs before it completes.
// - Then it starts the crash reporter with its options (DSN, traces sample rate 1.0, environment
//   "production", in this order) and an app runner that attaches App, whose home screen starts the
//   installation, into host.
// - When the native library cannot be bound, the screen is never attached and nothing is
//   reported: the error propagates out of main to the caller.
// - startApp(host) runs main on the event loop; an error escaping it is printed to standard error
//   and ends the event loop with exit status 1.
#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace qm {

QCoro::Task<> main(QWidget* host);

void startApp(QWidget* host);

}  // namespace qm
