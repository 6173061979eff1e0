/*
 * Builds the information window as one label with a constant text, placed in the grid that
 * make_secondary_window returns.
 */
#include <QGridLayout>
#include <QLabel>

#include "windows/secondary_windows.h"
#include "windows/window_parts.h"

namespace skrilon::gui {

// Adjacent literals join into one string; six of the seven end in \n, which gives seven lines.
const char* const info_text =
    "Программа предназдначается для поочередного\n"
    "сохранения файлов в необходимую папку\n"
    "и для последующего открытия их по порядковому номеру.\n"
    "Программа умеет перемещать файлы в заранее отведенныую\n"
    "папку, открывать их, получая порядковый номер файла.\n"
    "© 2026 Разработчики «Скрилона писем». Все права защищены.\n"
    "Техническая поддержка: +7 (495) 123-45-67";

void info(QWidget* root) {
    QGridLayout* grid = make_secondary_window(root, "win_info", QStringLiteral("Информация"));
    // The grid's parent is the window itself, which becomes the label's parent and so deletes it.
    QWidget* win_info = grid->parentWidget();
    auto* lab_info = new QLabel(QString::fromUtf8(info_text), win_info);
    lab_info->setObjectName(QStringLiteral("lab_info"));
    // Each line centred on the widest; lines break only where the text breaks them.
    lab_info->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lab_info->setWordWrap(false);
    grid->addWidget(lab_info, 0, 0);
    win_info->show();
}

}  // namespace skrilon::gui
