#include "capture/desktop_grabber.h"

#include "core/rounding.h"

#include <QImage>
#include <QPainter>

#include <utility>

namespace vexmira {

void ScreenGrabber::grab(Done done) {
    GrabResult result;
    result.snapshot = grab_virtual_desktop();
    done(result);
}

QImage opaque_picture(const QImage &picture) {
    if (!picture.hasAlphaChannel())
        return picture;
    // A screen shows its colours without their alpha: what it shows is the picture over black, which is
    // its premultiplied colour made opaque (one pass, far cheaper than painting it over black).
    QImage flat = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < flat.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(flat.scanLine(y));
        for (int x = 0; x < flat.width(); ++x)
            line[x] |= 0xff000000u;
    }
    flat.reinterpretAsFormat(QImage::Format_RGB32);
    return flat;
}

DesktopSnapshot snapshot_from_picture(const QImage &picture_, const QRect &virt) {
    if (picture_.isNull() || virt.isEmpty())
        return {};
    QImage picture = opaque_picture(picture_);
    const qreal ratio = qreal(picture.width()) / virt.width();
    const QSize size(picture.width(), round_even(virt.height() * ratio));
    QPixmap image;
    if (picture.size() == size) {
        // The pixmap takes the pixels over rather than copying them.
        image = QPixmap::fromImage(std::move(picture));
    } else {
        // A picture of another shape than the screens' layout: stretched over it, so that every
        // screen still finds its part.
        image = QPixmap(size);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), picture);
    }
    image.setDevicePixelRatio(ratio);
    return {image, virt};
}

QList<QRect> screen_rects_in_picture(const QList<QRect> &screens, const QRect &virt, qreal dpr) {
    QList<QRect> rects;
    rects.reserve(screens.size());
    for (const QRect &g : screens)
        rects.append(to_pixels(g.translated(-virt.topLeft()), dpr));
    return rects;
}

} // namespace vexmira
