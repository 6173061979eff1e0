#include "gui_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include "app/main_window.h"

namespace skrilon::test {

void window_fixture::SetUp() {
    register_fixture::SetUp();
    gui::sett = file;
    gui::mas = mas;
    root = gui::make_root();
    gui::add_buttons(root);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
}

void window_fixture::TearDown() {
    delete root;  // closes every window that belongs to it
    settle();
}

QList<QWidget*> window_fixture::windows(const QString& name) const {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) out.push_back(w);
    return out;
}

void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void press(QWidget* w, Qt::MouseButton b) { QTest::mousePress(w, b, Qt::NoModifier, w->rect().center()); }
void release(QWidget* w, Qt::MouseButton b) { QTest::mouseRelease(w, b, Qt::NoModifier, w->rect().center()); }
void click(QWidget* w, Qt::MouseButton b) { QTest::mouseClick(w, b, Qt::NoModifier, w->rect().center()); }
void key(QWidget* w, int k, Qt::KeyboardModifiers m) { QTest::keyClick(w, static_cast<Qt::Key>(k), m); }

}  // namespace skrilon::test
