// Ends the process right after the first frame that shows a given widget's contents.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace qm::bench {

class FirstFrameExit : public QObject {
public:
    // isScreen tells whether a painted widget belongs to the screen being timed.
    explicit FirstFrameExit(std::function<bool(QWidget*)> isScreen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(QWidget*)> isScreen;
    bool painted = false;
};

}  // namespace qm::bench
