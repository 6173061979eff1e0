#include "windows/handlers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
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

// Watches the focus events of one window's controls. Focus that activation handed out, before the user
// ever put the focus anywhere, is taken back as soon as the activation is over.
class initial_focus_clearer : public QObject {
public:
    explicit initial_focus_clearer(QWidget* window) : QObject(window), window_(window) {
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || user_focused_) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w == window_ || w->window() != window_) return false;
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
            QMetaObject::invokeMethod(
                w,
                [this, w] {
                    if (!user_focused_ && w->hasFocus()) w->clearFocus();
                },
                Qt::QueuedConnection);
        } else {
            user_focused_ = true;
        }
        return false;
    }

private:
    QWidget* window_;
    bool user_focused_ = false;
};

void no_initial_focus(QWidget* window) {
    new initial_focus_clearer(window);
}

void on_left_press(QWidget* button, std::function<void()> handler) {
    new left_press_binding(button, std::move(handler));
}

}  // namespace skrilon::gui
