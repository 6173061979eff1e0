/*
 * Lets the field's own style add its frame to a text size, then fixes only the resulting width.
 */
#include "windows/field_width.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace skrilon::gui {

void set_width_in_chars(QLineEdit* field, int chars) {
    // The font is read once, here, so set it before the call.
    const QFontMetrics fm(field->font());
    QStyleOptionFrame opt;
    opt.initFrom(field);
    opt.rect = field->rect();
    opt.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field);
    const QSize text(fm.averageCharWidth() * chars, fm.height());
    field->setFixedWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, field).width());
}

}  // namespace skrilon::gui
