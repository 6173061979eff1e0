#pragma once
#include <functional>

class QWidget;

namespace skrilon::gui {

// The one boundary of every handler: a failure ends the handler, its sentence goes to qWarning() (stderr
// on Linux, the debug output on Windows), and the program and its windows stay up.
void guarded(const std::function<void()>& handler);

// Runs `handler` when the left mouse button goes down over `button`; a double click is two presses.
// The press is the whole action: the release, other buttons and the keyboard (Space) do nothing, and
// the button is never left drawn pressed when a modal dialog took the release.
void on_left_press(QWidget* button, std::function<void()> handler);

// The window system gives the first control of a newly active window the focus; in this window no
// control has it until the user clicks into one, or presses Tab, which then reaches the first control in
// creation order. Until then the window itself holds the focus, whatever activates it again.
void no_initial_focus(QWidget* window);

}  // namespace skrilon::gui
