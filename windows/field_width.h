#pragma once
class QLineEdit;

namespace skrilon::gui {

// Fixes a one-line field to `chars` average characters of its font, plus its frame, so its size never
// follows the text in it.
void set_width_in_chars(QLineEdit* field, int chars);

}  // namespace skrilon::gui
