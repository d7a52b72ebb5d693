// A plain-text description of what the installer shows on the screen, read from the widgets
// themselves: for each visible top-level window its title, then the visible labels and buttons in
// reading order, with each open alert of the control kit and its own labels and buttons nested
// under it.
//
// Contract
// - One line per item, indented by two spaces per level:
//     window "<title>"
//       label "<text>"
//       button "<text>"[ named "<accessible name>"][ default][ disabled] at <x>,<y> <w>x<h>
//       alert "<title>"
//         label "<text>"
//         button ...
// - Texts are quoted; a backslash, a quote and a line break inside them are written \\, \" and \n.
// - Only widgets that are visible on the screen are described (every ancestor shown); a label
//   without text (a picture) is left out. A button's "named" part appears only when it has no text.
// - An alert's title is its top-most label, as a reader sees it. Geometry is in screen pixels.
// - Windows come sorted by title; inside a window or an alert, items come top to bottom, then left
//   to right.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace qm::screen_probe {

// The visible windows among windows, described as above.
QString describeWindows(const QList<QWidget*>& windows);

// Every visible top-level window of the application.
QString describeScreen();

}  // namespace qm::screen_probe
