// The window «Реестр писем» offscreen: the state column, «Поиск», opening by Enter and double click,
// «Сохранить CSV…», «Проверить», and a register of 100,000 numbers arriving in pieces.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include "gui_support.h"
#include "os/path_text.h"
#include "reestr/gui/register_model.h"
#include "reestr/gui/register_window.h"
#include "reestr_support.h"
#include "windows/choose_document.h"

namespace skrilon::test {
namespace {

// Typed text as the keyboard gives it, one key event a character (QTest types only ASCII).
void type_text(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// How long a test waits for what the window must come to say. The wait ends as soon as it is said; the
// bound only ends a wait for what never comes, so it is far beyond what reading these registers takes,
// even in a sanitizer build on a machine busy with other work (there, 100,000 numbers took over 20 s).
constexpr int said_within_ms = 180000;

struct reestr_window_test : reestr_fixture {
    platform os = real_platform();
    std::vector<std::filesystem::path> opened;
    QWidget* win = nullptr;

    void SetUp() override {
        reestr_fixture::SetUp();
        // The desktop's opener is not started: what would be opened is noted (on this thread only).
        os.shell_open = [this](const std::filesystem::path& p) { opened.push_back(p); };
        file.os = &os;
    }
    void TearDown() override {
        delete win;
        settle();
    }
    // The window, shown; `before_shown` runs first (the reading has begun, but no piece was taken yet).
    QWidget* open_window(const std::function<void()>& before_shown = {}) {
        win = reestr::gui::make_register_window(file);
        if (before_shown) before_shown();
        win->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(win));
        return win;
    }
    template <class T>
    T* part(const char* name) const {
        T* p = win->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    QTableView* table() const { return part<QTableView>("table"); }
    QString status() const { return part<QLabel>("lab_status")->text(); }
    bool wait_loaded() {
        return QTest::qWaitFor([&] { return status().startsWith(QStringLiteral("Номеров:")); }, said_within_ms);
    }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
};

TEST_F(reestr_window_test, shows_every_number_with_its_state_and_filters_by_name) {
    shortcut(1, document("Письмо Иванову.pdf"));
    shortcut(2, document("ПИСЬМО петрову.pdf"));
    shortcut(4, document("чужое.pdf", "x", inbox()));
    shortcut(5, from_path(files() / to_path("ушёл.pdf")));
    links_file("6.lnk", "не ярлык");
    set_count("6");
    open_window();
    ASSERT_TRUE(wait_loaded()) << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("Номеров: 6"));
    QAbstractItemModel* m = table()->model();
    ASSERT_EQ(m->rowCount(), 6);
    const QStringList headers = {"№", "Дата", "Документ", "Папка", "Состояние"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), headers[c]);
    const QStringList states = {"есть", "есть", "ярлыка нет", "вне папки файлов", "документа нет", "не ярлык"};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(cell(r, 0), QString::number(r + 1));
        EXPECT_EQ(cell(r, 4), states[r]) << r;
    }
    EXPECT_EQ(cell(0, 2), QStringLiteral("Письмо Иванову.pdf"));
    EXPECT_EQ(cell(0, 3), QString::fromStdString(from_path(files())));
    EXPECT_EQ(cell(3, 3), QString::fromStdString(from_path(inbox())));
    EXPECT_EQ(cell(0, 1).size(), 16) << "DD.MM.YYYY HH:MM";
    EXPECT_EQ(cell(2, 1), QString());

    QLineEdit* search = part<QLineEdit>("ent_search");
    type_text(search, QStringLiteral("пИсЬмО"));
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(1, 0), "2");
    EXPECT_TRUE(status().contains(QStringLiteral("найдено: 2"))) << status().toStdString();
    search->setText(QStringLiteral("ушёл"));
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "5");
    search->clear();
    EXPECT_EQ(m->rowCount(), 6);
}

TEST_F(reestr_window_test, enter_and_double_click_open_as_open_file_does) {
    shortcut(1, document("a.pdf"));
    shortcut(2, document("b.pdf"));
    shortcut(3, document("в.pdf"));
    set_count("3");
    open_window();
    ASSERT_TRUE(wait_loaded());
    QTableView* t = table();
    const QModelIndex second = t->model()->index(1, 2);
    // As the window system delivers it: to the window, at the row's place.
    QTest::mouseDClick(win->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       t->viewport()->mapTo(win, t->visualRect(second).center()));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], to_path(from_path(links()) + std::string(1, path_separator) + "2.lnk"));

    t->setFocus();
    t->setCurrentIndex(t->model()->index(2, 0));
    QTest::keyClick(t, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].filename(), "3.lnk");

    // Enter in «Поиск» opens the row found.
    QLineEdit* search = part<QLineEdit>("ent_search");
    t->setCurrentIndex({});
    search->setText("a.pdf");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].filename(), "1.lnk");
}

TEST_F(reestr_window_test, saves_the_journal_and_checks_without_changing_the_register) {
    shortcut(1, document("Письмо.pdf"));
    shortcut(2, document("копия.pdf", "письмо"));
    set_count("3");
    open_window();
    ASSERT_TRUE(wait_loaded());
    const std::string before = tree_of(dir.path);

    const std::filesystem::path out = inbox() / to_path("журнал.csv");
    gui::answer_next_save(QString::fromStdString(from_path(out)));
    QTest::mouseClick(part<QPushButton>("but_csv"), Qt::LeftButton);
    const std::string csv = read_bytes(out);
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\r\n3;;;;;;;\r\n"), std::string::npos);
    EXPECT_TRUE(status().contains(QStringLiteral("Журнал сохранён"))) << status().toStdString();
    std::filesystem::remove(out);

    QTest::mouseClick(part<QPushButton>("but_check"), Qt::LeftButton);
    QPlainTextEdit* findings = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "win_check" && w->isVisible())
                    findings = w->findChild<QPlainTextEdit*>("text_findings");
            return findings != nullptr;
        },
        said_within_ms));
    const std::string text = shown(findings->toPlainText().toStdString());
    EXPECT_EQ(text, "2\tте же байты, что у № 1\tR/files/копия.pdf\n3\tярлыка нет\tR/links/3.lnk\n");
    EXPECT_EQ(tree_of(dir.path), before) << "the window changed the register";

    // A check that cannot read the files folder says why below the table, and opens no findings.
    findings->window()->close();
    settle();
    std::filesystem::rename(files(), dir.path / "files-gone");
    QTest::mouseClick(part<QPushButton>("but_check"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status().contains(QStringLiteral("files folder")); }, said_within_ms))
        << status().toStdString();
}

TEST_F(reestr_window_test, a_register_that_cannot_be_read_says_why) {
    std::filesystem::remove_all(links());
    open_window();
    EXPECT_TRUE(QTest::qWaitFor([&] { return status().contains(QStringLiteral("links folder")); }, said_within_ms))
        << status().toStdString();
    EXPECT_FALSE(part<QPushButton>("but_check")->isEnabled());
    EXPECT_EQ(table()->model()->rowCount(), 0);
}

// What a reader sees of a text that a label or a tooltip shows in `format`: rendered when it is, or
// may be taken for, markup.
QString seen(const QString& text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
    QTextDocument rendered;
    rendered.setHtml(text);
    return rendered.toPlainText();
}

// A folder's or a file's name that looks like markup is shown as it is written, in the status line and
// in the tooltip of a number whose shortcut cannot be read.
TEST_F(reestr_window_test, a_name_that_looks_like_markup_is_shown_as_it_is_written) {
    const std::filesystem::path marked = dir / "<b>ярлыки";
    std::filesystem::create_directory(marked);
    test::write_bytes(marked / "1.lnk", "no shortcut");
    test::write_bytes(file.path, encode(file.cp, from_path(marked) + "\r\n" + from_path(files()) + "\r\n1\r\n"));
    open_window();
    ASSERT_TRUE(wait_loaded()) << status().toStdString();
    const QString tip =
        table()->model()->index(0, reestr::gui::register_model::state_column).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(seen(tip, Qt::AutoText).contains(QStringLiteral("<b>ярлыки/1.lnk"))) << tip.toStdString();
    delete win;
    win = nullptr;

    std::filesystem::remove_all(marked);
    open_window();
    const auto* lab = part<QLabel>("lab_status");
    EXPECT_TRUE(QTest::qWaitFor([&] { return status().contains(QStringLiteral("links folder")); }, said_within_ms))
        << status().toStdString();
    EXPECT_TRUE(seen(lab->text(), lab->textFormat()).contains(QStringLiteral("<b>ярлыки"))) << status().toStdString();
}

// 100,000 numbers: the first piece of rows is in the table before the rest has been read, and the rest
// follows in pieces through the event loop, so the window answers all along.
TEST_F(reestr_window_test, a_register_of_100000_numbers_arrives_in_pieces) {
    for (int n = 1; n <= 300; ++n)
        shortcut(static_cast<std::uint64_t>(n) * 300,
                 document("скан " + std::to_string(n) + ".pdf", std::to_string(n)));
    set_count("100000");
    std::vector<int> pieces;
    open_window([&] {
        QObject::connect(table()->model(), &QAbstractItemModel::rowsInserted, win,
                         [&](const QModelIndex&, int first, int last) { pieces.push_back(last - first + 1); });
    });
    QAbstractItemModel* m = table()->model();
    ASSERT_TRUE(wait_loaded()) << status().toStdString();
    EXPECT_EQ(m->rowCount(), 100000);
    ASSERT_GT(pieces.size(), 10u);
    EXPECT_EQ(pieces.front(), 200) << "the first rows come as a small piece";
    EXPECT_EQ(cell(299, 4), QStringLiteral("есть"));
    EXPECT_EQ(cell(298, 4), QStringLiteral("ярлыка нет"));
    EXPECT_EQ(status(), QStringLiteral("Номеров: ") + QLocale(QLocale::Russian).toString(100000));
}

}  // namespace
}  // namespace skrilon::test
