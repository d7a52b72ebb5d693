// The app library's start-up entry, run once the runner's window exists.
//
// Contract
// - main(attach) first awaits NativeLib::init(). Nothing else of the app runs before it completes.
// - Then it starts the crash reporter with its options (DSN, traces sample rate 1.0, environment
//   "production", in this order) and an app runner that hands App, whose home screen starts the
//   installation, to attach (the runner puts it into its window).
// - When the native library cannot be bound, App is never made and nothing is reported: the
//   error propagates out of main to its caller.
// - startApp(attach) runs main on the event loop; an error escaping it is printed to standard
//   error and ends the event loop with exit status 1.
#pragma once

#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

namespace qm {

// Receives the application's root widget.
using AttachContent = std::function<void(QWidget* content)>;

QCoro::Task<> main(AttachContent attach);

void startApp(AttachContent attach);

}  // namespace qm
