// The open-by-number window: its widgets, the two events that start its request, and its independence
// from every other window. Opening goes to a fake of the OS that records the shortcut path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "gui_support.h"
#include "windows/main_window.h"
#include "windows/secondary_windows.h"

namespace skrilon {
namespace {

// Every test runs on the main window that the base fixture puts up, but a request to open a
// shortcut ends as a path in fake.opened. Tests compare opened() with link(), so they check which
// shortcut was asked for, how often and in what order.
struct open_window : test::window_fixture {
    void SetUp() override {
        test::window_fixture::SetUp();
        gui::sett.os = &fake.os;  // shell_open only records
    }
    // Each press makes one more window, even while others are open. The last in the list is taken
    // as the new one, so this relies on windows() listing them in order of creation.
    QWidget* open() {
        test::press(child<QPushButton>(root, "but_open"));
        return windows("win_open_file").back();
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const auto& p : fake.opened)
            out.push_back(from_path(p));
        return out;
    }
    // Uses the links folder that mas holds at the moment of this call, not the one in force when
    // the window was opened.
    std::string link(const std::string& typed) const { return shortcut_path(gui::mas[0], typed); }
};

TEST_F(open_window, is_built_as_laid_out_and_focuses_nothing) {
    QWidget* win = open();
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Открыть файл"));
    EXPECT_EQ(win->parentWidget(), root);
    EXPECT_FALSE(win->isModal());
    auto* lab = child<QLabel>(win, "lab_open_file");
    auto* ent = child<QLineEdit>(win, "ent_num");
    auto* but = child<QPushButton>(win, "but_open_file");
    EXPECT_EQ(lab->text(), QStringLiteral("Введите порядковый номер файла"));
    EXPECT_EQ(but->text(), QStringLiteral("Открыть"));
    EXPECT_TRUE(ent->text().isEmpty());
    EXPECT_FALSE(ent->hasFocus() || but->hasFocus()) << "no initial focus";

    auto* grid = qobject_cast<QGridLayout*>(win->layout());
    ASSERT_NE(grid, nullptr);
    int row, col, rows, cols;
    // itemAtPosition() does not tell spans, getItemPosition() does: the label takes one row and
    // both columns, over the field and the button.
    grid->getItemPosition(grid->indexOf(lab), &row, &col, &rows, &cols);
    EXPECT_EQ(std::make_tuple(row, col, rows, cols), std::make_tuple(0, 0, 1, 2));
    EXPECT_EQ(grid->itemAtPosition(0, 0)->alignment(), Qt::AlignLeft);
    EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), ent);
    EXPECT_EQ(grid->itemAtPosition(1, 1)->widget(), but);
    // 40 average characters of the field's own font, whatever is typed.
    EXPECT_GE(ent->width(), 40 * ent->fontMetrics().averageCharWidth());
    // The slack of two characters and 20 pixels is for the frame and margins. With an average
    // character of 7 pixels the width must be at least 280 and below 314.
    EXPECT_LT(ent->width(), 42 * ent->fontMetrics().averageCharWidth() + 20);
    const QSize size = win->size();
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    // A text far wider than the field and a resize to double are the two things that could stretch
    // the window; equal minimum and maximum sizes must hold against both.
    ent->setText(QString(500, QLatin1Char('7')));
    win->resize(size * 2);
    test::settle();
    EXPECT_EQ(win->size(), size);

    // Tab: the field, the button, the field again; the label takes no focus.
    EXPECT_EQ(test::tab_order(win, 3), (QStringList{"ent_num", "but_open_file", "ent_num"}));
}

TEST_F(open_window, a_click_back_into_the_field_takes_every_digit_typed) {
    QWidget* win = open();
    auto* ent = child<QLineEdit>(win, "ent_num");
    // Opened, then left for the main window before anything was focused, then clicked back into.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(win);
    QT_WARNING_POP
    test::settle();
    EXPECT_FALSE(ent->hasFocus()) << "no initial focus";
    test::click_back_and_type(win, root, ent, QStringLiteral("42"));
    EXPECT_TRUE(ent->hasFocus());
    EXPECT_EQ(ent->text(), QStringLiteral("42"));
    // And once more, after the field had the focus.
    test::click_back_and_type(win, root, ent, QStringLiteral("7"));
    // The second click must neither select the text nor clear it: "7" is added after "42", where a
    // selected text would have been replaced by "7" alone.
    EXPECT_EQ(ent->text(), QStringLiteral("427"));
    // Return goes to the window, not to the field, and still opens what the field holds, once.
    test::key(win, Qt::Key_Return);
    EXPECT_EQ(opened(), std::vector<std::string>{link("427")});
}

TEST_F(open_window, return_in_the_field_on_the_button_or_on_the_window_opens_what_is_typed) {
    QWidget* win = open();
    auto* ent = child<QLineEdit>(win, "ent_num");
    auto* but = child<QPushButton>(win, "but_open_file");
    QTest::keyClicks(ent, "7");
    test::key(ent, Qt::Key_Return);
    test::key(but, Qt::Key_Return);
    test::key(win, Qt::Key_Return);
    // The keypad's Enter is a key of its own, with its own modifier, so handling Return alone
    // would leave three requests here instead of four.
    test::key(ent, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(opened(), std::vector<std::string>(4, link("7")));
    EXPECT_EQ(ent->text(), QStringLiteral("7")) << "Return adds nothing and clears nothing";
}

TEST_F(open_window, the_left_press_opens_and_nothing_else_does) {
    QWidget* win = open();
    auto* ent = child<QLineEdit>(win, "ent_num");
    auto* but = child<QPushButton>(win, "but_open_file");
    // The leading space and zero show that the text is not trimmed or read as a number: it must
    // reach the shortcut path as " 07", not as "7".
    ent->setText(QStringLiteral(" 07"));
    test::press(but);
    EXPECT_EQ(opened().size(), 1u) << "the press itself starts the request";
    // Released elsewhere: already done, nothing more.
    QTest::mouseRelease(but, Qt::LeftButton, Qt::NoModifier, QPoint(-50, -50));
    test::click(but, Qt::RightButton);
    // Space normally clicks a focused QPushButton, so this checks that the button's ordinary click
    // is not what starts a request.
    but->setFocus();
    test::key(but, Qt::Key_Space);
    EXPECT_EQ(opened().size(), 1u);
    // One request was made before, and the two presses of a double click bring the total to three.
    test::double_click(but);
    EXPECT_EQ(opened(), std::vector<std::string>(3, link(" 07"))) << "the text goes as typed, twice on a double click";
}

// The windows are used in the reverse order of their opening, so the result "2", "1" shows that
// each reads its own field and not that of the window opened first or last.
TEST_F(open_window, each_window_opens_its_own_text_and_return_reaches_only_its_own_window) {
    QWidget* a = open();
    QWidget* b = open();
    ASSERT_NE(a, b);
    child<QLineEdit>(a, "ent_num")->setText(QStringLiteral("1"));
    child<QLineEdit>(b, "ent_num")->setText(QStringLiteral("2"));
    test::key(child<QLineEdit>(b, "ent_num"), Qt::Key_Return);
    test::press(child<QPushButton>(a, "but_open_file"));
    EXPECT_EQ(opened(), (std::vector<std::string>{link("2"), link("1")}));
    // Return in the main window starts nothing.
    test::key(root, Qt::Key_Return);
    EXPECT_EQ(opened().size(), 2u);
}

// An empty field is not refused: it gives a path with no number before the extension. A text that
// would lead out of the links folder is dropped before shell_open, so the count stays at 1, and
// the window keeps the text for correction.
TEST_F(open_window, an_empty_field_asks_for_dot_lnk_and_a_hostile_text_opens_nothing) {
    QWidget* win = open();
    test::key(win, Qt::Key_Return);
    EXPECT_EQ(opened(), std::vector<std::string>{link("")});
    child<QLineEdit>(win, "ent_num")->setText(QStringLiteral("../7"));
    test::key(win, Qt::Key_Return);
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(child<QLineEdit>(win, "ent_num")->text(), QStringLiteral("../7"));
}

TEST_F(open_window, a_links_folder_changed_later_applies_to_the_next_request) {
    QWidget* win = open();
    child<QLineEdit>(win, "ent_num")->setText(QStringLiteral("3"));
    // Changed after the window was built and filled in: the folder must be read from mas at each
    // request, since a copy kept by the window would still give the old one.
    gui::mas[0] = "/elsewhere";
    test::key(win, Qt::Key_Return);
    EXPECT_EQ(opened(), std::vector<std::string>{shortcut_path("/elsewhere", "3")});
}

TEST_F(open_window, closing_one_leaves_the_others_and_closing_the_main_window_closes_all) {
    QWidget* a = open();
    open();
    a->close();
    // Pending events are run before counting, so that whatever a close leaves to the event loop is
    // done by then.
    test::settle();
    EXPECT_EQ(windows("win_open_file").size(), 1);
    EXPECT_TRUE(root->isVisible());
    root->close();
    // The pointer is given up at once, so that nothing later in the test or the fixture uses the
    // main window after its close.
    root = nullptr;
    test::settle();
    EXPECT_EQ(windows("win_open_file").size(), 0);
}

}  // namespace
}  // namespace skrilon
