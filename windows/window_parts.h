#pragma once
#include <Qt>

class QGridLayout;
class QLineEdit;
class QString;
class QWidget;

namespace skrilon::gui {

// The frame of every window of the program, which the user cannot resize: a title bar with the system
// menu, minimize and close, and no maximize button; on Windows also no sizing border (a fixed-size frame,
// neither WS_MAXIMIZEBOX nor WS_THICKFRAME).
Qt::WindowFlags fixed_window_flags();

// A new secondary window of `root`: its own top-level window, titled, deleted when closed, keeping no
// focus until the user gives it, with a grid that fixes the window to the grid's natural size. Returns
// the grid; its parent widget is the window.
QGridLayout* make_secondary_window(QWidget* root, const char* name, const QString& title);

// Fixes a one-line field to `chars` average characters of its font, plus its frame, so its size never
// follows the text in it.
void set_width_in_chars(QLineEdit* field, int chars);

}  // namespace skrilon::gui
