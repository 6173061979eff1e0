/*
 * Builds the common shell of the secondary windows and sizes their one-line fields; the caller
 * fills the returned grid and then shows the window, which stays hidden until then.
 */
#include "windows/window_parts.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include "windows/handlers.h"

namespace skrilon::gui {

Qt::WindowFlags fixed_window_flags() {
    // Naming the hints replaces Qt's default set, which holds the maximize button.
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}

QGridLayout* make_secondary_window(QWidget* root, const char* name, const QString& title) {
    auto* window = new QWidget(root, fixed_window_flags());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(title);
    no_initial_focus(window);
    // Constructing the grid on the window installs it as the window's layout, so parentWidget()
    // leads callers back to the window.
    auto* grid = new QGridLayout(window);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    return grid;
}

void set_width_in_chars(QLineEdit* field, int chars) {
    const QFontMetrics fm(field->font());
    QStyleOptionFrame opt;
    opt.initFrom(field);
    opt.rect = field->rect();
    // initFrom leaves the frame width at zero, so it is set here for the style to add.
    opt.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field);
    // At an average of 7 pixels, 40 characters give 280 before the frame; a later font change is
    // not followed.
    const QSize text(fm.averageCharWidth() * chars, fm.height());
    field->setFixedWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, field).width());
}

}  // namespace skrilon::gui
