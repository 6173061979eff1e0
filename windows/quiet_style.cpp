#include "windows/quiet_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>
#include <functional>
#include <optional>

namespace skrilon::gui {
namespace {

// An icon made when it is first asked for anything but whether there is one.
class icon_when_used : public QIconEngine {
public:
    explicit icon_when_used(std::function<QIcon()> make) : make_(std::move(make)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // The style's icons are never empty; answered without making it.
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new icon_when_used(make_); }

private:
    const QIcon& icon() {
        if (!icon_) icon_ = make_();
        return *icon_;
    }
    std::function<QIcon()> make_;
    std::optional<QIcon> icon_;
};

class quiet_style : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which != SP_ToolBarHorizontalExtensionButton || option)
            return QProxyStyle::standardIcon(which, option, widget);
        // Made by the style when first used, for the widget it was asked for while that lives (which
        // tells the direction of its arrow).
        const QPointer<QWidget> of(const_cast<QWidget*>(widget));
        const QPointer<QStyle> base(baseStyle());
        return QIcon(new icon_when_used(
            [which, of, base] { return base ? base->standardIcon(which, nullptr, of.data()) : QIcon(); }));
    }
};

}  // namespace

void install_quiet_style() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The style the application made already (as its start asks for one), which the proxy takes over:
    // made once, not again by the proxy.
    QApplication::setStyle(new quiet_style(QApplication::style()));
}

QIcon png_icon(const char* resource) {
    QImageReader reader(QString::fromLatin1(resource), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

}  // namespace skrilon::gui
