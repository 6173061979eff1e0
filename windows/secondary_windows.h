#pragma once
class QWidget;

namespace skrilon::gui {

// Each opens one more window belonging to `root`, not modal, fixed to its natural size, and returns.
void open_file(QWidget* root);  // "Открыть файл": a serial number is typed and opened
void settings(QWidget* root);   // "Настройки": the three settings, each with its own "Изменить"
void info(QWidget* root);       // "Информация": what the program does

// The seven lines of the information window, joined by single line breaks.
extern const char* const info_text;

}  // namespace skrilon::gui
