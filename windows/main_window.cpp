#include "windows/main_window.h"

#include <QFont>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>

#include "filing/filing.h"
#include "windows/choose_document.h"
#include "windows/handlers.h"
#include "windows/quiet_style.h"
#include "windows/secondary_windows.h"
#include "windows/window_parts.h"

namespace skrilon::gui {

settings_list mas;
sett_file sett;

namespace {
constexpr int inner_width = 450;
constexpr int inner_height = 300;
}  // namespace

QMainWindow* make_root() {
    install_quiet_style();
    auto* root = new QMainWindow(nullptr, fixed_window_flags());
    root->setAttribute(Qt::WA_DeleteOnClose);
    auto* inner = new QWidget(root);
    inner->setFixedSize(inner_width, inner_height);
    root->setCentralWidget(inner);
    // The window is exactly its menu bar and the inner area, and cannot be resized.
    root->layout()->setSizeConstraint(QLayout::SetFixedSize);
    root->setWindowTitle(QStringLiteral("Скрилон писем"));
    root->setWindowIcon(png_icon(":/skrilon-64.png"));
    no_initial_focus(root);

    QMenuBar* mainmenu = root->menuBar();
    QObject::connect(mainmenu->addAction(QStringLiteral("Настройки")), &QAction::triggered, root,
                     [root] { guarded([root] { settings(root); }); });
    QObject::connect(mainmenu->addAction(QStringLiteral("Инфо")), &QAction::triggered, root,
                     [root] { guarded([root] { info(root); }); });
    return root;
}

void add_buttons(QMainWindow* root) {
    QWidget* inner = root->centralWidget();
    // "30" names a face that no system has: font matching puts its own face in, at the default size.
    const QFont font(QStringLiteral("30"));
    auto* but_open = new QPushButton(QStringLiteral("Открыть файл"), inner);
    auto* but_add = new QPushButton(QStringLiteral("Добавить файл"), inner);
    but_open->setObjectName(QStringLiteral("but_open"));
    but_add->setObjectName(QStringLiteral("but_add"));
    but_open->setFont(font);
    but_add->setFont(font);
    on_left_press(but_open, [root] { open_file(root); });
    on_left_press(but_add, [root] { add_file(root); });
    // Each button is half the width and the full height, centred at a quarter and three quarters.
    const int half = inner_width / 2;
    but_open->setGeometry(inner_width * 3 / 4 - half / 2, 0, half, inner_height);
    but_add->setGeometry(inner_width / 4 - half / 2, 0, half, inner_height);
}

void add_file(QWidget* root) {
    const QString chosen = choose_document(root);
    if (chosen.isEmpty()) return;
    file_document(sett, mas, chosen.toStdString());
}

}  // namespace skrilon::gui
