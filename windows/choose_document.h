#pragma once
#include <QString>

class QWidget;

namespace skrilon::gui {

// The one place the program asks the user for a document: the standard open-file dialog over `parent`,
// modal, with the platform's defaults (its title, all files, one existing file, no starting folder of
// ours). Returns the chosen file's full path with the OS's separators, or an empty text for a cancel.
QString choose_document(QWidget* parent);

// Where skrilon-reestr's journal goes: the platform's save dialog over `parent`, offering `suggested` as
// the name and CSV files as the type, asking before it replaces a file; the chosen path with the OS's
// separators, or an empty text for a cancel.
QString choose_csv_target(QWidget* parent, const QString& suggested);

// For the window tests: the next choose_document returns `answer` at once (an empty text is a cancel)
// and shows no dialog. One answer is used once.
void answer_next_choice(const QString& answer);
// The same for the next choose_csv_target.
void answer_next_save(const QString& answer);

}  // namespace skrilon::gui
