// The kit's macOS-style alert: an icon, a bold title, a message below it and one large push
// button whose label is centred. There is never a second button.
//
// Contract
// - press() first closes the dialog, then runs the button's action (at most once).
// - dismiss() closes the dialog without running the action; the modal barrier calls it for a
//   click outside the dialog, and Escape does the same.
// - Return or Enter presses the button; Tab keeps the focus inside the dialog.
// - The texts are laid out at a fixed width with word wrap, so no text, however long, widens the
//   dialog; its height follows the texts.
// - Nothing waits for a result: closing emits closed() and deletes the dialog later.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace qm::kit {

class LargePushButton;

struct AlertContent {
    QPixmap icon;
    QString title;
    QString message;
    QString buttonLabel;
};

class AlertDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 280;
    static constexpr int iconSize = 64;

    AlertDialog(AlertContent content, std::function<void()> onButton, QWidget* parent = nullptr);

    const AlertContent& content() const { return _content; }
    LargePushButton* button() const { return _button; }
    bool isClosed() const { return _closed; }

    // Closes the dialog, then runs the button's action.
    void press();
    // Closes the dialog; the button's action does not run.
    void dismiss();

    // The height the dialog takes at its fixed width.
    int preferredHeight() const;

Q_SIGNALS:
    void closed(qm::kit::AlertDialog* dialog);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void closeDialog();
    void applyTheme();

    AlertContent _content;
    std::function<void()> _onButton;
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _message = nullptr;
    LargePushButton* _button = nullptr;
    bool _closed = false;
};

}  // namespace qm::kit
