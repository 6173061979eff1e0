#pragma once
#include <QMainWindow>

#include "settings/sett.h"

class QPushButton;

namespace skrilon::gui {

// The settings in memory, the one state every window shares: filled once by the load, then changed
// only after sett.txt has taken the change.
extern settings_list mas;
// Which sett.txt, fixed to an absolute path at start-up, its code page and the OS services.
extern sett_file sett;

// The main window with its menu bar: 450 x 300 below the bar, fixed, titled. Not shown yet.
QMainWindow* make_root();
// The two buttons, each acting on a left press: "Открыть файл" made first (so Tab reaches it first)
// on the right half, "Добавить файл" on the left half.
void add_buttons(QMainWindow* root);

// Files one document chosen in the standard open-file dialog over `root`.
void add_file(QWidget* root);

}  // namespace skrilon::gui
