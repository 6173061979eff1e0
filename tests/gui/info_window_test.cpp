/*
 * Opens the information window twice from the main window's menu bar, checks the older one's text,
 * layout and fixed size, then closes it to see that its twin and the main window stay. The fixture
 * supplies the main window and finds the others by object name among its visible direct children.
 */
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>

#include "gui_support.h"
#include "windows/secondary_windows.h"

namespace skrilon {
namespace {

using info_window = test::window_fixture;

TEST_F(info_window, shows_seven_centred_lines_and_nothing_else) {
    root->menuBar()->actions()[1]->trigger();
    root->menuBar()->actions()[1]->trigger();
    ASSERT_EQ(windows("win_info").size(), 2);
    QWidget* w = windows("win_info").front();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Информация"));
    EXPECT_EQ(w->parentWidget(), root);
    auto* lab = child<QLabel>(w, "lab_info");
    const QStringList lines = lab->text().split(QLatin1Char('\n'));
    // Fatal on a mismatch, because the indexes up to 6 used below would run past a shorter list.
    ASSERT_EQ(lines.size(), 7);
    const char* const first_five[] = {
        "Программа предназдначается для поочередного",
        "сохранения файлов в необходимую папку",
        "и для последующего открытия их по порядковому номеру.",
        "Программа умеет перемещать файлы в заранее отведенныую",
        "папку, открывать их, получая порядковый номер файла.",
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i], QString::fromUtf8(first_five[i]));
    // Pins the shape of the number, not its digits; lines[5] is held only to the non-empty,
    // trimmed rule below.
    EXPECT_TRUE(lines[6].contains(QRegularExpression(QStringLiteral("\\+7 \\(\\d{3}\\) \\d{3}-\\d{2}-\\d{2}"))));
    for (const QString& l : lines) {
        EXPECT_FALSE(l.isEmpty());
        EXPECT_EQ(l, l.trimmed());
    }
    EXPECT_FALSE(lab->wordWrap());
    EXPECT_TRUE(lab->alignment() & Qt::AlignHCenter);
    auto* grid = qobject_cast<QGridLayout*>(w->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), 1);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), lab);
    // Nothing in it takes the focus; the window is fixed to the label's natural size.
    for (QWidget* c : w->findChildren<QWidget*>())
        EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_GE(w->width(), lab->fontMetrics().horizontalAdvance(lines[3]));
    const QSize size = w->size();
    // Qt bounds the request by the maximum size, so asking for double must change nothing.
    w->resize(size * 2);
    test::settle();
    EXPECT_EQ(w->size(), size);

    w->close();
    test::settle();
    // windows() skips invisible widgets, so the closed one drops out whether it was hidden or
    // deleted.
    EXPECT_EQ(windows("win_info").size(), 1);
    EXPECT_TRUE(root->isVisible());
}

}  // namespace
}  // namespace skrilon
