#pragma once
#include <QIcon>

namespace skrilon::gui {

// The program's style, installed once before its first window is made: the system's own style, whose
// every look it keeps, except that the icon of the menu bar's extension button is read from the style
// only when it is first drawn or measured. The menu bar makes that icon as it is made, and the button
// shows only when its entries do not fit, which the program's two short ones never do; read at once, it
// would have the image reader ask every image-format plugin of the system whether it knows the file,
// loading each into the process at every start.
void install_quiet_style();

// An image of the program's resources read as PNG and nothing else, so that no image-format plugin is
// asked or loaded for it.
QIcon png_icon(const char* resource);

}  // namespace skrilon::gui
