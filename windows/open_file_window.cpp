#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "filing/filing.h"
#include "windows/handlers.h"
#include "windows/main_window.h"
#include "windows/secondary_windows.h"
#include "windows/window_parts.h"

namespace skrilon::gui {

namespace {

// The Return key (and the keypad's Enter) anywhere in one window: the field and the button leave the
// key unhandled, so it reaches the window, and only the window that has the focus sees it.
class return_binding : public QObject {
public:
    return_binding(QWidget* window, std::function<void()> handler) : QObject(window), handler_(std::move(handler)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                guarded(handler_);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

}  // namespace

void open_file(QWidget* root) {
    QGridLayout* grid = make_secondary_window(root, "win_open_file", QStringLiteral("Открыть файл"));
    QWidget* win_open_file = grid->parentWidget();

    auto* lab_open_file = new QLabel(QStringLiteral("Введите порядковый номер файла"), win_open_file);
    auto* ent_num = new QLineEdit(win_open_file);
    auto* but_open_file = new QPushButton(QStringLiteral("Открыть"), win_open_file);
    lab_open_file->setObjectName(QStringLiteral("lab_open_file"));
    ent_num->setObjectName(QStringLiteral("ent_num"));
    but_open_file->setObjectName(QStringLiteral("but_open_file"));
    set_width_in_chars(ent_num, 40);

    // The request reads this window's own field, and the links folder as it is at that moment.
    auto start_open_file = [ent_num] { open_by_number(*sett.os, mas, ent_num->text().toStdString()); };
    on_left_press(but_open_file, start_open_file);
    new return_binding(win_open_file, start_open_file);

    grid->addWidget(lab_open_file, 0, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(ent_num, 1, 0, Qt::AlignCenter);
    grid->addWidget(but_open_file, 1, 1, Qt::AlignCenter);
    win_open_file->show();
}

}  // namespace skrilon::gui
