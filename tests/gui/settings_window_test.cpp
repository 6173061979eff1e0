// The settings window: its grid and Tab order, and each "Изменить" writing its own line, then mas.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

#include "core/linux_fs.h"
#include "filing/filing.h"
#include "gui_support.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "windows/main_window.h"

namespace skrilon {
namespace {

using test::read_bytes;

// A refused apply shows itself here only as a Qt message, so the fixture takes over the message
// handler for the length of a test. Messages of any type land in last_warning, and each replaces
// the one before, so a test must look at it right after the step it checks.
struct settings_window : test::window_fixture {
    QString last_warning;
    QtMessageHandler previous = nullptr;
    // Qt takes the handler as a plain function pointer, so the lambda cannot capture this and
    // reaches the running fixture through this static.
    static settings_window* current;

    void SetUp() override {
        test::window_fixture::SetUp();
        // Set before the handler is installed, because the first message may come at once and the
        // handler uses the pointer without a check.
        current = this;
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { current->last_warning = m; });
    }
    void TearDown() override {
        // Restored before the base teardown, so messages sent while the windows go away are not
        // written into a fixture that is ending.
        qInstallMessageHandler(previous);
        test::window_fixture::TearDown();
    }
    QWidget* open() {
        root->menuBar()->actions()[0]->trigger();
        return windows("win_sett").back();
    }
    QLineEdit* field(QWidget* w, const char* name) { return child<QLineEdit>(w, QString("ent_") + name); }
    // The left press alone applies the value; no release is sent.
    void apply(QWidget* w, const char* button) { test::press(child<QPushButton>(w, button)); }
    // The raw bytes on disk, so tests see the CR LF line ends that mas does not show: a count line
    // "0\r\n" is held in mas as "0\n".
    std::string sett_text() const { return read_bytes(file.path); }
};
settings_window* settings_window::current = nullptr;

TEST_F(settings_window, shows_links_files_count_on_screen_and_tabs_files_links_count) {
    QWidget* w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Настройки"));
    EXPECT_EQ(w->parentWidget(), root);
    auto* grid = qobject_cast<QGridLayout*>(w->layout());
    ASSERT_NE(grid, nullptr);
    const struct {
        const char* name;
        const char* label;
        const char* button;
        int row;
    } rows[] = {{"links", "Путь сохранения ссылок:", "but_chl", 0},
                {"files", "Путь сохранения файлов:", "but_chf", 2},
                {"count", "Нынешнее количество файлов:", "but_chc", 4}};
    // Each setting takes two grid rows: the label across both columns, then the field and its
    // button beneath. For "files", with row 2, the field is at (3, 0) and the button at (3, 1).
    for (const auto& r : rows) {
        auto* lab = child<QLabel>(w, QString("lab_") + r.name);
        EXPECT_EQ(lab->text(), QString::fromUtf8(r.label));
        int row, col, rs, cs;
        grid->getItemPosition(grid->indexOf(lab), &row, &col, &rs, &cs);
        EXPECT_EQ(std::make_tuple(row, col, rs, cs), std::make_tuple(r.row, 0, 1, 2)) << r.name;
        EXPECT_EQ(grid->itemAtPosition(r.row + 1, 0)->widget(), field(w, r.name));
        auto* but = child<QPushButton>(w, r.button);
        EXPECT_EQ(grid->itemAtPosition(r.row + 1, 1)->widget(), but);
        EXPECT_EQ(but->text(), QStringLiteral("Изменить"));
    }
    EXPECT_EQ(field(w, "links")->text().toStdString(), links());
    EXPECT_EQ(field(w, "files")->text().toStdString(), files());
    EXPECT_EQ(field(w, "count")->text().toStdString(), "0\n") << "the count exactly as mas holds it";

    // Seven stops over six controls, so the last one shows that Tab wraps round. The order starts
    // at the files field although the links field is higher on screen.
    EXPECT_EQ(test::tab_order(w, 7),
              (QStringList{"ent_files", "but_chf", "ent_links", "but_chl", "ent_count", "but_chc", "ent_files"}));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
}

TEST_F(settings_window, a_click_back_into_a_field_takes_every_key_typed) {
    for (const char* name : {"files", "links", "count"}) {
        // Each field gets a new window, because the state without any focus exists only until
        // something in the window has been focused.
        QWidget* w = open();
        QLineEdit* ent = field(w, name);
        // Emptied first, so that the text afterwards is exactly the keys typed and a lost first
        // key would show as "2".
        ent->clear();
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(w);
        QT_WARNING_POP
        test::settle();
        EXPECT_EQ(test::focused_control(), nullptr) << name << ": no initial focus";
        test::click_back_and_type(w, root, ent, QStringLiteral("12"));
        EXPECT_TRUE(ent->hasFocus()) << name;
        EXPECT_EQ(ent->text(), QStringLiteral("12")) << name;
        w->close();
        test::settle();
    }
}

TEST_F(settings_window, each_apply_writes_its_own_line_then_mas) {
    QWidget* w = open();
    field(w, "links")->setText(QStringLiteral("/new/links"));
    apply(w, "but_chl");
    // Only the first line may change: the files folder, the untouched count and the CR LF ends
    // stay as they were.
    EXPECT_EQ(sett_text(), "/new/links\r\n" + files() + "\r\n0\r\n");
    EXPECT_EQ(gui::mas[0], "/new/links");
    field(w, "files")->setText(QStringLiteral("/new/files"));
    apply(w, "but_chf");
    EXPECT_EQ(gui::mas[1], "/new/files");
    field(w, "count")->setText(QStringLiteral("41"));
    apply(w, "but_chc");
    EXPECT_EQ(sett_text(), "/new/links\r\n/new/files\r\n41\r\n");
    // The typed "41" has no line break, so mas holds it without one, unlike the "0\n" it was
    // loaded with, while the line in the file still ends in CR LF.
    EXPECT_EQ(gui::mas, (settings_list{"/new/links", "/new/files", "41"}));
}

TEST_F(settings_window, an_unedited_count_with_its_line_break_leaves_the_file_byte_for_byte) {
    test::write_bytes(file.path, links() + "\r\n" + files() + "\r\n7\r\nnote\r\n");
    // The file was rewritten behind the program's back, so mas is loaded again before the window
    // fills its fields from it.
    gui::mas = load(file);
    QWidget* w = open();
    const std::string before = sett_text();
    apply(w, "but_chc");
    // Applied twice because the field still holds "7\n": if that break were written in addition to
    // the line's own, the file would grow and "note" would move down a line.
    apply(w, "but_chc");
    EXPECT_EQ(sett_text(), before);
    EXPECT_EQ(gui::mas[2], "7\n");
}

// A sett.txt saved with a UTF-8 byte-order mark. Read in UTF-8 the mark is U+FEFF at the start of the
// links folder; read in CP1251 it is the three letters "п»ї". Either way the field holds exactly what
// mas holds, and an unedited apply writes the file back byte for byte.
TEST_F(settings_window, a_byte_order_mark_is_shown_and_written_back_in_utf8_and_in_cp1251) {
    const std::string bytes = "\xEF\xBB\xBF" + links() + "\r\n" + files() + "\r\n0\r\n";
    const struct {
        code_page cp;
        QString shown_first;
    } cases[] = {{code_page{"UTF-8", 65001}, QString(QChar(0xFEFF))}, {cp1251(), QStringLiteral("п»ї")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp.name);
        // Written anew for each case, since the case before leaves a count of 5 behind.
        test::write_bytes(file.path, bytes);
        // The code page must be in place before load(), which decodes the bytes with it.
        gui::sett.cp = c.cp;
        gui::mas = load(gui::sett);
        QWidget* w = open();
        const QString shown = field(w, "links")->text();
        EXPECT_EQ(shown, c.shown_first + QString::fromStdString(links()));
        EXPECT_EQ(shown.toStdString(), gui::mas[0]);
        apply(w, "but_chl");
        EXPECT_EQ(sett_text(), bytes);
        EXPECT_EQ(gui::mas[0], load(gui::sett)[0]);
        field(w, "count")->setText(QStringLiteral("5"));
        apply(w, "but_chc");
        // Changing the third line must also keep the mark at the start of the first, which this
        // apply does not touch.
        EXPECT_EQ(sett_text(), "\xEF\xBB\xBF" + links() + "\r\n" + files() + "\r\n5\r\n");
    }
}

// A window keeps the values it was opened with and does not follow later changes. Window a, never
// edited, therefore writes the original links folder over the "/b" that b has just applied.
TEST_F(settings_window, a_stale_window_applied_last_wins) {
    QWidget* a = open();
    QWidget* b = open();
    field(b, "links")->setText(QStringLiteral("/b"));
    apply(b, "but_chl");
    apply(a, "but_chl");
    EXPECT_EQ(gui::mas[0], links());
    EXPECT_EQ(sett_text(), links() + "\r\n" + files() + "\r\n0\r\n");
}

TEST_F(settings_window, a_window_opened_before_a_filing_sets_the_count_back) {
    QWidget* w = open();
    gui::sett.os = &real_platform();
    file_document(gui::sett, gui::mas, document("a.txt"));
    EXPECT_EQ(gui::mas[2], "1");
    // The field still holds the "0\n" from before the filing, so the count goes from "0\n" to "1"
    // and back to "0\n", both in mas and in the file.
    apply(w, "but_chc");
    EXPECT_EQ(gui::mas[2], "0\n");
    EXPECT_EQ(load(file)[2], "0\n");
}

TEST_F(settings_window, a_refused_value_changes_neither_file_nor_mas_and_keeps_the_typed_text) {
    QWidget* w = open();
    const std::string before = sett_text();
    // A copy, because gui::mas is the live list that an apply changes.
    const settings_list mas_before = gui::mas;
    // The first text has characters the code page lacks; the other two would split one setting
    // over two lines and shift those below. A break at the very end is accepted, as in an unedited
    // count of "0\n", but "1\r\n2" has it in the middle.
    const struct {
        const char* field;
        const char* button;
        QString text;
        const char* why;
    } cases[] = {
        {"links", "but_chl", QStringLiteral("C:\\日本"), "cannot be written in code page"},
        {"files", "but_chf", QStringLiteral("/a\n/b"), "line break inside"},
        {"count", "but_chc", QStringLiteral("1\r\n2"), "line break inside"},
    };
    for (const auto& c : cases) {
        field(w, c.field)->setText(c.text);
        apply(w, c.button);
        EXPECT_EQ(sett_text(), before) << c.field;
        EXPECT_EQ(gui::mas, mas_before);
        EXPECT_EQ(field(w, c.field)->text(), c.text);
        EXPECT_TRUE(last_warning.contains(QString::fromUtf8(c.why))) << last_warning.toStdString();
    }
    EXPECT_TRUE(w->isVisible());
}

TEST_F(settings_window, a_deleted_or_read_only_settings_file_refuses_the_apply) {
    QWidget* w = open();
    field(w, "links")->setText(QStringLiteral("/x"));
    {
        test::read_only_file guard(file.path);
        // If the file could still be written, the apply would succeed and the check below would
        // say nothing about a refusal.
        ASSERT_TRUE(guard.ok);
        apply(w, "but_chl");
        // The file is written before mas, so a failed write must leave mas with the old folder and
        // the two still agree.
        EXPECT_EQ(gui::mas[0], links());
    }
    std::filesystem::remove(file.path);
    apply(w, "but_chl");
    EXPECT_EQ(gui::mas[0], links());
    EXPECT_FALSE(std::filesystem::exists(file.path)) << "nothing creates sett.txt";
    EXPECT_TRUE(last_warning.contains(QStringLiteral("sett.txt")));
}

TEST_F(settings_window, a_two_line_file_opens_the_window_with_no_controls_and_reports_it) {
    // Only the list in memory is cut to two entries; the file on disk is left alone. The window
    // must go by mas and cope with a missing third entry instead of reading past the end.
    gui::mas.resize(2);
    QWidget* w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Настройки"));
    // Passes both when the controls were not made and when they exist but are hidden; what counts
    // is that none can be seen.
    for (QWidget* c : w->findChildren<QWidget*>())
        EXPECT_FALSE(c->isVisible()) << c->objectName().toStdString();
    // The path as every sentence gives it: in quotes.
    EXPECT_TRUE(last_warning.contains(QString::fromStdString(in_quotes(from_path(file.path)) + " has no third line")))
        << last_warning.toStdString();
}

}  // namespace
}  // namespace skrilon
