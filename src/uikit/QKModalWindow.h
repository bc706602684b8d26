#pragma once

class QWidget;

namespace qk {

// The window a modal window blocks and belongs to: its parent's window, else the
// application's active window, else the application's main window; null when there is
// none (or only the modal window itself).
QWidget *modalAnchorWindow(const QWidget *modal);

// Before a modal window is shown: makes it transient for the window it blocks (the window
// manager then keeps it above that window and out of the task bar) and keeps it in front
// of it: whenever the blocked window is activated again (a click on it), the modal window
// is raised and activated. The window must be of type Qt::Dialog, whose transient hint the
// platform passes on. Calling it again for the same window changes nothing.
void keepModalInFront(QWidget *modal);

} // namespace qk
