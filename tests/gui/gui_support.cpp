#include "gui_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include "windows/main_window.h"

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
    // Secondary windows are children of the main window, listed in the order they were made; once the
    // main window is gone, any window still about would be a top-level widget of its own.
    QList<QWidget*> out;
    const QList<QWidget*> all =
        root ? root->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly) : QApplication::topLevelWidgets();
    for (QWidget* w : all)
        if (w->objectName() == name && w->isVisible()) out.push_back(w);
    return out;
}

void settle() {
    // Events handled here can post more (an activation posts its focus events): a few rounds.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void press(QWidget* w, Qt::MouseButton b) {
    QTest::mousePress(w, b, Qt::NoModifier, w->rect().center());
}
void release(QWidget* w, Qt::MouseButton b) {
    QTest::mouseRelease(w, b, Qt::NoModifier, w->rect().center());
}
void click(QWidget* w, Qt::MouseButton b) {
    QTest::mouseClick(w, b, Qt::NoModifier, w->rect().center());
}
void key(QWidget* w, int k, Qt::KeyboardModifiers m) {
    QTest::keyClick(w, static_cast<Qt::Key>(k), m);
}

void double_click(QWidget* w) {
    QWidget* top = w->window();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(top, w->rect().center()));
}

QStringList tab_order(QWidget* window, int n) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    settle();
    EXPECT_EQ(focused_control(), nullptr) << "a fresh window gives no control the focus";
    QStringList names;
    for (int i = 0; i < n; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        names << (f ? f->objectName() : QStringLiteral("<none>"));
    }
    return names;
}

QWidget* focused_control() {
    QWidget* f = QApplication::focusWidget();
    return f && !f->isWindow() ? f : nullptr;
}

void click_back_and_type(QWidget* window, QWidget* other, QWidget* field, const QString& text) {
    // QApplication::setActiveWindow is what the platform's activation calls, synchronously.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(other);
    settle();
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      field->mapTo(window, field->rect().center()));
    settle();
    for (const QChar c : text)
        QTest::keyClick(window->windowHandle(), c.toLatin1());
    settle();
}

}  // namespace skrilon::test
