// The main window as start-up makes it, and filing through the real open-file dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "filing/register.h"
#include "gui_support.h"
#include "windows/choose_document.h"
#include "windows/main_window.h"

namespace skrilon {
namespace {

using test::read_bytes;
using main_window = test::window_fixture;

TEST_F(main_window, has_its_title_menu_and_two_buttons_over_two_equal_halves) {
    EXPECT_EQ(root->windowTitle(), QStringLiteral("Скрилон писем"));
    EXPECT_FALSE(root->windowIcon().isNull()) << "the icon is built into the program";
    const QList<QAction*> entries = root->menuBar()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Настройки"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Инфо"));
    for (QAction* a : entries) {
        EXPECT_EQ(a->menu(), nullptr) << "a command on the bar, not a drop-down";
        EXPECT_TRUE(a->shortcut().isEmpty());
    }

    QWidget* inner = root->centralWidget();
    EXPECT_EQ(inner->size(), QSize(450, 300));
    auto* but_add = child<QPushButton>(root, "but_add");
    auto* but_open = child<QPushButton>(root, "but_open");
    EXPECT_EQ(but_add->text(), QStringLiteral("Добавить файл"));
    EXPECT_EQ(but_open->text(), QStringLiteral("Открыть файл"));
    EXPECT_EQ(but_add->geometry(), QRect(0, 0, 225, 300));
    EXPECT_EQ(but_open->geometry(), QRect(225, 0, 225, 300));
    // The font asks for a face named "30" and no size.
    EXPECT_EQ(but_add->font().family(), QStringLiteral("30"));
    EXPECT_EQ(but_open->font().pointSize(), QFont().pointSize());
    // The window is exactly the menu bar over the inner area, and cannot be resized.
    EXPECT_EQ(root->minimumSize(), root->maximumSize());
    EXPECT_EQ(root->size(), QSize(450, 300 + root->menuBar()->height()));
    root->resize(900, 900);
    test::settle();
    EXPECT_EQ(inner->size(), QSize(450, 300));
    EXPECT_EQ(root->size(), root->minimumSize());
}

// The menu bar's extension button gets its icon only when it is first drawn or measured: then it is the
// style's own, as a style made afresh draws it, and the same for a window laid out right to left.
TEST_F(main_window, the_menu_bar_extension_icon_is_the_styles_own_once_used) {
    auto* extension = root->menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    EXPECT_FALSE(extension->isVisible()) << "the two entries fit on the bar";
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    const std::unique_ptr<QStyle> fresh(QStyleFactory::create(proxy->baseStyle()->name()));
    ASSERT_NE(fresh, nullptr) << proxy->baseStyle()->name().toStdString();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        root->menuBar()->setLayoutDirection(direction);
        const QIcon made = root->menuBar()->style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr,
                                                                  root->menuBar());
        const QIcon own = fresh->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, root->menuBar());
        ASSERT_FALSE(own.isNull());
        EXPECT_FALSE(made.isNull());
        EXPECT_EQ(made.availableSizes(), own.availableSizes());
        for (const int side : {16, 32}) {
            SCOPED_TRACE(std::to_string(side) + (direction == Qt::RightToLeft ? " px, right to left" : " px"));
            EXPECT_EQ(made.actualSize(QSize(side, side)), own.actualSize(QSize(side, side)));
            EXPECT_EQ(made.pixmap(side).toImage(), own.pixmap(side).toImage());
        }
    }
    root->menuBar()->setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(extension->icon().pixmap(16).toImage(),
              fresh->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, root->menuBar())
                  .pixmap(16)
                  .toImage());
}

TEST_F(main_window, acts_on_the_left_press_only) {
    auto* but_open = child<QPushButton>(root, "but_open");
    test::press(but_open);
    EXPECT_EQ(windows("win_open_file").size(), 1) << "the press itself opens the window";
    test::release(but_open);
    EXPECT_EQ(windows("win_open_file").size(), 1) << "the release does nothing";
    test::click(but_open, Qt::RightButton);
    test::click(but_open, Qt::MiddleButton);
    EXPECT_EQ(windows("win_open_file").size(), 1);
    but_open->setFocus();
    test::key(but_open, Qt::Key_Space);
    test::key(but_open, Qt::Key_Return);
    EXPECT_EQ(windows("win_open_file").size(), 1) << "the keyboard does nothing on a button";
    test::double_click(but_open);
    EXPECT_EQ(windows("win_open_file").size(), 3) << "a double click is two presses";
    EXPECT_FALSE(but_open->isDown());
}

TEST_F(main_window, a_button_is_drawn_pressed_only_while_the_left_button_is_held) {
    // "Изменить" opens nothing, so the window keeps the focus and the held look can be seen.
    root->menuBar()->actions()[0]->trigger();
    QWidget* sett_window = windows("win_sett").front();
    auto* but_chl = child<QPushButton>(sett_window, "but_chl");
    QWindow* window = sett_window->windowHandle();
    const QPoint at = but_chl->mapTo(sett_window, but_chl->rect().center());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(but_chl->isDown());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(but_chl->isDown());
}

TEST_F(main_window, the_first_tab_goes_to_open_file) {
    EXPECT_EQ(test::tab_order(root, 3), (QStringList{"but_open", "but_add", "but_open"}));
}

TEST_F(main_window, each_menu_choice_opens_one_more_window) {
    const QList<QAction*> entries = root->menuBar()->actions();
    entries[0]->trigger();
    entries[0]->trigger();
    entries[1]->trigger();
    EXPECT_EQ(windows("win_sett").size(), 2);
    EXPECT_EQ(windows("win_info").size(), 1);
}

struct seen_dialog {
    bool shown = false;
    bool answered = false;
    QString title;
    QStringList selected;
};

// Answers Qt's real open-file dialog from the event loop, as a user would: selects the path and, once
// the dialog has taken it, accepts. Gives up after about five seconds and closes whatever modal window
// is still up, so a dialog that misbehaves fails the test instead of hanging it.
void answer_real_dialog(const QString& path, seen_dialog* seen, int tries_left = 100) {
    QTimer::singleShot(50, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog) {
            if (!seen->shown) {
                seen->shown = true;
                seen->title = dialog->windowTitle();
                // The dialog takes a selected file into its name field only while that field has no focus.
                if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
                dialog->selectFile(path);
            }
            seen->selected = dialog->selectedFiles();
            if (seen->selected == QStringList{path}) {
                seen->answered = true;
                static_cast<QDialog*>(dialog)->accept();  // as the dialog's own Open button does
                return;
            }
        } else if (seen->shown && !modal) {
            return;
        }
        if (tries_left > 0) return answer_real_dialog(path, seen, tries_left - 1);
        while (auto* left = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            left->reject();
    });
}

TEST_F(main_window, add_file_files_the_document_chosen_in_the_real_dialog_and_keeps_the_working_folder) {
    const auto cwd = std::filesystem::current_path();
    const std::string doc = document("письмо.txt", "Уважаемый");
    seen_dialog seen;
    answer_real_dialog(QString::fromStdString(doc), &seen);
    test::press(child<QPushButton>(root, "but_add"));
    ASSERT_TRUE(seen.shown) << "the press showed the open-file dialog";
    ASSERT_TRUE(seen.answered) << "the dialog took the path; it held " << seen.selected.join(", ").toStdString();
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "письмо.txt"));
    EXPECT_EQ(gui::mas[2], "1");
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n1\r\n");
    EXPECT_FALSE(child<QPushButton>(root, "but_add")->isDown()) << "the dialog took the release";
    EXPECT_EQ(seen.title, QStringLiteral("Открыть")) << "the dialog speaks Russian";
}

TEST_F(main_window, files_one_document_per_press_and_each_takes_the_next_number) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        gui::answer_next_choice(QString::fromStdString(document(name)));
        test::press(child<QPushButton>(root, "but_add"));
    }
    EXPECT_EQ(gui::mas[2], "3");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "a.txt"));
    EXPECT_EQ(target_of(dir / "links" / "3.lnk"), filed_path(files(), "c.txt"));
}

TEST_F(main_window, a_cancelled_dialog_changes_nothing) {
    document("a.txt");
    const auto before = test::snapshot(dir.path);
    gui::answer_next_choice(QString());
    test::press(child<QPushButton>(root, "but_add"));
    EXPECT_EQ(test::snapshot(dir.path), before);
    EXPECT_EQ(gui::mas[2], "0\n");
}

TEST_F(main_window, a_failed_filing_is_reported_and_the_window_stays) {
    // In sett.txt, which a filing reads the count from under the register's lock.
    change_setting(gui::sett, gui::mas, setting::count, "not a number");
    const std::string doc = document("a.txt");
    gui::answer_next_choice(QString::fromStdString(doc));
    QString warning;
    static QString* sink;
    sink = &warning;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *sink = m; });
    test::press(child<QPushButton>(root, "but_add"));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warning.contains(QStringLiteral("not a whole number"))) << warning.toStdString();
    EXPECT_TRUE(std::filesystem::exists(to_path(doc)));
    EXPECT_TRUE(root->isVisible());
}

}  // namespace
}  // namespace skrilon
