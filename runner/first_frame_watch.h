// Tells when the first frame that shows the window's content is complete.
//
// Contract
// - Watches every paint event from its construction on; the first one delivered to the content
//   (MainWindow::content() at that moment) or to a widget inside it marks the frame, and the
//   callback runs once, on the next turn of the event loop, when that frame has been flushed.
// - Paint events of the window itself, before any content is attached, do not count.
// - The watch stops looking at events once it has seen the frame.
#pragma once

#include <QObject>
#include <functional>

namespace qm::runner {

class MainWindow;

class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(const MainWindow& window, std::function<void()> shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const MainWindow& _window;
    std::function<void()> _shown;
    bool _painted = false;
};

}  // namespace qm::runner
