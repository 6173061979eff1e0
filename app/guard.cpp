/*
 * Runs a handler as soon as the left mouse button goes down on a widget, and logs a std::exception
 * it throws, because Qt does not support exceptions leaving an event handler.
 */
#include "app/guard.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QtGlobal>
#include <exception>

namespace skrilon::gui {

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // The fixed format keeps a percent sign in the message from being read as a conversion.
        qWarning("%s", e.what());
    }
}

namespace {

class left_press_binding : public QObject {
public:
    left_press_binding(QWidget* button, std::function<void()> handler)
        : QObject(button), handler_(std::move(handler)) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Qt sends the second press of a double click as MouseButtonDblClick, so two quick clicks
        // run the handler twice.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) guarded(handler_);
            // The button itself never sees a press, so no click of its own can follow.
            return true;
        }
        if (type == QEvent::MouseButtonRelease) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

}  // namespace

void on_left_press(QWidget* button, std::function<void()> handler) {
    // The button is the parent and deletes the binding. Qt asks the newest filter first, so a
    // second binding on one button silences the earlier one.
    new left_press_binding(button, std::move(handler));
}

}  // namespace skrilon::gui
