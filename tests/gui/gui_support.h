#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include "support/register_fixture.h"

class QMainWindow;

// QString in test messages as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace skrilon::test {

// A register in a temporary folder behind a real main window, as start-up makes it.
struct window_fixture : register_fixture {
    QMainWindow* root = nullptr;
    void SetUp() override;
    void TearDown() override;
    // The open windows of one kind (by object name: "win_open_file", "win_sett", ...), oldest first.
    QList<QWidget*> windows(const QString& name) const;
    // The one child of `w` with that object name; fails the test when there is none.
    template <class T>
    T* child(QWidget* w, const QString& name) const {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name.toStdString();
        return c;
    }
};

// Lets posted events run (window creation, deferred deletes).
void settle();
// The left button pressed and released over a widget, or only pressed.
void press(QWidget* w, Qt::MouseButton b = Qt::LeftButton);
void release(QWidget* w, Qt::MouseButton b = Qt::LeftButton);
void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton);
void key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier);
// A double click as the window system delivers it: press, release, press, double click, release.
void double_click(QWidget* w);
// Activates a fresh window and presses Tab `n` times: the object names that take the focus, in order.
QStringList tab_order(QWidget* window, int n);
// The control that has the keyboard focus; none while no control has it (the window itself may).
QWidget* focused_control();
// The clerk works in `other`, then clicks into `field` of the window `window` and types `text`. As
// Windows does it, the activation and the press come together: the press is handled before anything
// that the activation posted has run, and the keys come after.
void click_back_and_type(QWidget* window, QWidget* other, QWidget* field, const QString& text);

}  // namespace skrilon::test
