// The main window as start-up makes it, and filing through the real open-file dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "gui_support.h"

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

QString dialog_title;

// Answers the open-file dialog from the event loop, as a user would: types the path and accepts, or
// cancels. Runs until a dialog has been seen.
void answer_dialog(const QString& path) {
    QTimer::singleShot(50, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return answer_dialog(path);
        dialog_title = dialog->windowTitle();
        if (path.isEmpty()) return dialog->reject();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own Open button does
    });
}

TEST_F(main_window, add_file_files_the_document_chosen_in_the_dialog_and_keeps_the_working_folder) {
    const auto cwd = std::filesystem::current_path();
    const std::string doc = document("письмо.txt", "Уважаемый");
    answer_dialog(QString::fromStdString(doc));
    test::press(child<QPushButton>(root, "but_add"));
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "письмо.txt"));
    EXPECT_EQ(gui::mas[2], "1");
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n1\r\n");
    EXPECT_FALSE(child<QPushButton>(root, "but_add")->isDown()) << "the dialog took the release";
    EXPECT_EQ(dialog_title, QStringLiteral("Открыть")) << "the dialog speaks Russian";
}

TEST_F(main_window, a_cancelled_dialog_changes_nothing) {
    document("a.txt");
    const auto before = test::snapshot(dir.path);
    answer_dialog(QString());
    test::press(child<QPushButton>(root, "but_add"));
    EXPECT_EQ(test::snapshot(dir.path), before);
    EXPECT_EQ(gui::mas[2], "0\n");
}

TEST_F(main_window, a_failed_filing_is_reported_and_the_window_stays) {
    gui::mas[2] = "not a number";
    const std::string doc = document("a.txt");
    answer_dialog(QString::fromStdString(doc));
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
