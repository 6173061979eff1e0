#pragma once
#include "settings/sett.h"

class QWidget;

namespace skrilon::reestr::gui {

// The window «Реестр писем» on the register of `file`: a table of every number (№, date, document,
// folder, state), read in the background in pieces so the first rows show at once and the window answers
// while the rest comes, with the progress below the table; «Поиск» filters by any part of the document's
// name; Enter or a double click opens the document as «Открыть файл» does; «Проверить» shows what the
// check finds; «Сохранить CSV…» exports the journal. It only reads: the register is never changed.
// A register that cannot be read shows its sentence in place of the progress. Deleted when closed.
QWidget* make_register_window(const sett_file& file);

// The window shown, then the event loop until it is closed; its exit status.
int run_window(const sett_file& file);

}  // namespace skrilon::reestr::gui
