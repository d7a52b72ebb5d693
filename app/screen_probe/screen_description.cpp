/*
 * Writes the visible widgets as indented text. describeWindows() filters and sorts the windows,
 * then describeItems() and describeItem() call each other to go down through the alerts. At each
 * level inReadingOrder() sorts the flat list that describedChildren() gathers, so layout
 * containers leave no trace in the output.
 */
#include "screen_probe/screen_description.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "kit/alert_dialog.h"

namespace qm::screen_probe {
namespace {

QString quoted(QString text) {
    // The backslash goes first; otherwise the backslashes added for quotes and line breaks would
    // be doubled in turn.
    text.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"));
    return u'"' + text + u'"';
}

QString geometryOf(const QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("at %1,%2 %3x%4")
        .arg(origin.x())
        .arg(origin.y())
        .arg(widget->width())
        .arg(widget->height());
}

QString buttonLine(const QAbstractButton* button) {
    QString line = QStringLiteral("button ") + quoted(button->text());
    if (button->text().isEmpty()) {
        line += QStringLiteral(" named ") + quoted(button->accessibleName());
    }
    const auto* pushButton = qobject_cast<const QPushButton*>(button);
    if (pushButton && pushButton->isDefault()) {
        line += QStringLiteral(" default");
    }
    if (!button->isEnabled()) {
        line += QStringLiteral(" disabled");
    }
    return line + u' ' + geometryOf(button);
}

// The visible widgets below parent that the description names (labels with text, buttons and
// alerts); the widgets inside an alert are left to the alert's own block.
QList<QWidget*> describedChildren(const QWidget* parent) {
    QList<QWidget*> found;
    const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // A child that is itself a window, such as a dialog with a parent, is skipped here and
        // gets its own block when it is in the list given to describeWindows().
        if (!child->isVisible() || child->isWindow()) {
            continue;
        }
        const auto* label = qobject_cast<const QLabel*>(child);
        if ((label && !label->text().isEmpty()) || qobject_cast<QAbstractButton*>(child) ||
            qobject_cast<kit::AlertDialog*>(child)) {
            found.append(child);
        }
        // Plain containers are searched too, and their finds join the same list, so nesting in
        // layouts adds no depth.
        if (!qobject_cast<kit::AlertDialog*>(child)) {
            found.append(describedChildren(child));
        }
    }
    return found;
}

QList<QWidget*> inReadingOrder(const QWidget* parent) {
    QList<QWidget*> items = describedChildren(parent);
    const QWidget* window = parent->window();
    // Positions are taken relative to the shared window because the items may have different
    // parents. An item at (10,40) comes before one at (80,40), and both before (5,60). Items at
    // the same point keep the order in which they were found.
    std::stable_sort(items.begin(), items.end(), [window](QWidget* left, QWidget* right) {
        const QPoint a = left->mapTo(window, QPoint(0, 0));
        const QPoint b = right->mapTo(window, QPoint(0, 0));
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return items;
}

// Takes the first label in reading order, or an empty text when the alert has none. That label is
// listed again among the alert's own items.
QString titleOfAlert(const QWidget* alert) {
    for (const QWidget* child : inReadingOrder(alert)) {
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            return label->text();
        }
    }
    return {};
}

void describeItems(const QWidget* parent, int depth, QStringList& lines);

void describeItem(const QWidget* widget, int depth, QStringList& lines) {
    const QString indent(depth * 2, u' ');
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        lines.append(indent + QStringLiteral("label ") + quoted(label->text()));
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        lines.append(indent + buttonLine(button));
    } else {
        // What is neither label nor button must be an alert, since describedChildren() returns no
        // other kind. Its items go one level deeper: from depth 1, two blanks become four.
        lines.append(indent + QStringLiteral("alert ") + quoted(titleOfAlert(widget)));
        describeItems(widget, depth + 1, lines);
    }
}

void describeItems(const QWidget* parent, int depth, QStringList& lines) {
    for (const QWidget* item : inReadingOrder(parent)) {
        describeItem(item, depth, lines);
    }
}

}  // namespace

QString describeWindows(const QList<QWidget*>& windows) {
    QList<QWidget*> shown;
    for (QWidget* window : windows) {
        if (window->isWindow() && window->isVisible()) {
            shown.append(window);
        }
    }
    // Sorting by title keeps the output independent of the order of the given list; windows with
    // equal titles stay in that order.
    std::stable_sort(shown.begin(), shown.end(), [](QWidget* left, QWidget* right) {
        return left->windowTitle() < right->windowTitle();
    });
    QStringList lines;
    for (const QWidget* window : shown) {
        lines.append(QStringLiteral("window ") + quoted(window->windowTitle()));
        describeItems(window, 1, lines);
    }
    // The last line ends in a line break too, while no visible window at all gives an empty text.
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

QString describeScreen() {
    return describeWindows(QApplication::topLevelWidgets());
}

}  // namespace qm::screen_probe
