/*
 * Takes one picture of the whole virtual desktop and converts logical rectangles into device
 * pixels. grab_virtual_desktop() collects each screen's geometry, ratio and picture, and
 * compose_snapshot() paints them together from that data alone, without asking the system about
 * screens. For single rectangles, native_rect() picks the monitor and leaves the arithmetic to
 * map_to_monitor() or to_pixels(). Sizes and scaled offsets go through round_even().
 */
#include "capture/desktop_grab.h"

#include "capture/platform_win.h"
#include "core/rounding.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace vexmira {

DesktopSnapshot grab_virtual_desktop() {
    QList<ScreenPicture> pictures;
    QRect virt;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        virt = primary->virtualGeometry();
    const QList<QScreen *> screens = QGuiApplication::screens();
    pictures.reserve(screens.size());
    for (QScreen *screen : screens)
        pictures.append({screen->geometry(), screen->devicePixelRatio(), screen->grabWindow(0)});
    return {compose_snapshot(pictures, virt), virt};
}

// Two 1920x1080 screens side by side with ratios 1.0 and 1.5 give a `virt` of 3840x1080 and a
// 5760x1620 picture; the first screen is enlarged, the second keeps its pixels.
QPixmap compose_snapshot(const QList<ScreenPicture> &screens, const QRect &virt) {
    qreal ratio = 0;
    for (const ScreenPicture &s : screens)
        ratio = std::max(ratio, s.dpr);
    if (ratio <= 0)
        ratio = 1.0;
    const QSize size(round_even(virt.width() * ratio), round_even(virt.height() * ratio));

    // A single screen that fills the desktop at the snapshot's size needs no second copy.
    if (screens.size() == 1 && screens.front().geometry == virt && screens.front().picture.size() == size) {
        QPixmap image = screens.front().picture;
        image.setDevicePixelRatio(ratio);
        return image;
    }

    QPixmap image(size);
    // Set before the painter starts, so that it draws in logical units and `target` needs no
    // scaling.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (const ScreenPicture &s : screens) {
        if (s.picture.isNull())
            continue; // a failed grab leaves the screen black
        // With `virt` starting at x = -1920, a screen at -1920 lands at 0 and one at 0 lands at
        // 1920.
        const QRect target(s.geometry.topLeft() - virt.topLeft(), s.geometry.size());
        painter.drawPixmap(target, s.picture);
    }
    return image;
}

// The size is rounded apart from the position, so edges can shift: x 1 and width 1 at 1.5 both
// become 2, ending at 4 rather than 3.
QRect to_pixels(const QRect &rect, qreal dpr) {
    return QRect(round_even(rect.x() * dpr), round_even(rect.y() * dpr), round_even(rect.width() * dpr),
                 round_even(rect.height() * dpr));
}

QRect map_to_monitor(const QRect &rect, const QPoint &origin, const QRect &logical_geom, qreal dpr) {
    return QRect(origin.x() + round_even((rect.left() - logical_geom.left()) * dpr),
                 origin.y() + round_even((rect.top() - logical_geom.top()) * dpr),
                 round_even(rect.width() * dpr), round_even(rect.height() * dpr));
}

// A rectangle that spans two monitors is converted whole with the values of the one holding its
// centre.
QRect native_rect(const QRect &rect, qreal fallback_dpr) {
    QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return to_pixels(rect, fallback_dpr);
    const qreal d = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    if (has_monitor_origins()) {
        if (const auto origin = monitor_origin(screen->name(), g, d))
            return map_to_monitor(rect, *origin, g, d);
        return to_pixels(rect, fallback_dpr);
    }
    // Elsewhere (X11) a screen's logical geometry keeps its native top-left corner and only its size is
    // scaled, so each monitor maps from its own corner with its own ratio.
    return map_to_monitor(rect, g.topLeft(), g, d);
}

} // namespace vexmira
