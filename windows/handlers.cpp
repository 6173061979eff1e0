#include "windows/handlers.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QtGlobal>
#include <exception>

namespace skrilon::gui {

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

namespace {

class left_press_binding : public QObject {
public:
    left_press_binding(QWidget* button, std::function<void()> handler) : QObject(button), handler_(std::move(handler)) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // A widget sees the second press of a double click as a double-click event: it is a press too.
        // The button itself never sees a press or a release, so no click of its own can follow; it is
        // only drawn pressed while the left button is held on it.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                QPointer<QAbstractButton> button = qobject_cast<QAbstractButton*>(watched);
                if (button) button->setDown(true);
                guarded(handler_);
                // A modal dialog of the handler took the release: the button is not left drawn pressed.
                if (button && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) button->setDown(false);
            }
            return true;
        }
        if (type == QEvent::MouseButtonRelease) {
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->setDown(false);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

}  // namespace

// Until the user puts the focus on a control, the window itself holds it, as a Tk toplevel does: an
// activation then finds a focus to give back and hands none to the first control, and a click into a
// field, or Tab, takes it from there at once. (Taking back a focus that activation handed out, after the
// activation, would also take it from a field that the activating click had just put it in.)
class window_holds_focus : public QObject {
public:
    explicit window_holds_focus(QWidget* window) : QObject(window), window_(window) {
        window->setFocus(Qt::OtherFocusReason);  // the window is not shown yet: this only records it
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Should anything leave the window with no focus at all, the next activation gives it back.
        if (watched == window_ && event->type() == QEvent::WindowActivate && !window_->focusWidget())
            window_->setFocus(Qt::ActiveWindowFocusReason);
        return false;
    }

private:
    QWidget* window_;
};

void no_initial_focus(QWidget* window) {
    new window_holds_focus(window);
}

void on_left_press(QWidget* button, std::function<void()> handler) {
    new left_press_binding(button, std::move(handler));
}

}  // namespace skrilon::gui
