#include <QGridLayout>
#include <QLabel>

#include "windows/windows.h"

namespace skrilon::gui {

const char* const info_text =
    "Программа предназдначается для поочередного\n"
    "сохранения файлов в необходимую папку\n"
    "и для последующего открытия их по порядковому номеру.\n"
    "Программа умеет перемещать файлы в заранее отведенныую\n"
    "папку, открывать их, получая порядковый номер файла.\n"
    "© 2026 Разработчики «Скрилона писем». Все права защищены.\n"
    "Техническая поддержка: +7 (495) 123-45-67";

void info(QWidget* root) {
    auto* win_info = new QWidget(root, Qt::Window);
    win_info->setAttribute(Qt::WA_DeleteOnClose);
    win_info->setObjectName(QStringLiteral("win_info"));
    win_info->setWindowTitle(QStringLiteral("Информация"));
    auto* grid = new QGridLayout(win_info);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    auto* lab_info = new QLabel(QString::fromUtf8(info_text), win_info);
    lab_info->setObjectName(QStringLiteral("lab_info"));
    // Each line centred on the widest; lines break only where the text breaks them.
    lab_info->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lab_info->setWordWrap(false);
    grid->addWidget(lab_info, 0, 0);
    win_info->show();
}

}  // namespace skrilon::gui
