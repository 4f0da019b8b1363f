#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>

namespace vexmira {

// A still picture of the whole virtual desktop. `image` carries the largest device pixel ratio of all
// screens and covers `virt` (the bounding rectangle of all screens in logical global coordinates,
// whose top-left corner may be negative) exactly; places no screen covers are black.
struct DesktopSnapshot {
    QPixmap image;
    QRect virt;
};

// One screen's picture as the toolkit grabbed it: its logical geometry, its device pixel ratio and
// the picture in device pixels (null when the grab failed).
struct ScreenPicture {
    QRect geometry;
    qreal dpr = 1.0;
    QPixmap picture;
};

// Grabs every screen and composes the snapshot. Must run before any overlay window is shown.
DesktopSnapshot grab_virtual_desktop();

// Composes screen pictures into one snapshot of `virt`: the ratio is the largest among `screens` (1
// without screens), the size is `virt`'s times that ratio (ties to even), each picture is scaled into
// its screen's place and the rest stays black.
QPixmap compose_snapshot(const QList<ScreenPicture> &screens, const QRect &virt);

// Scales x, y, width and height each by `dpr`, rounding to nearest with ties to even.
QRect to_pixels(const QRect &rect, qreal dpr);

// Converts a rectangle in logical global coordinates to native screen pixels with the origin and ratio
// of the monitor holding the rectangle's centre (the primary one when no monitor holds it). The origin
// is the monitor's physical place where the system tells it (Windows) and its logical top-left corner
// on X11, which keeps native corners. Without any screen, or on Windows without the monitor's physical
// place, it is `to_pixels(rect, fallback_dpr)`.
QRect native_rect(const QRect &rect, qreal fallback_dpr);

// `rect` mapped onto a monitor whose logical geometry is `logical_geom` with ratio `dpr` and whose
// physical top-left corner is `origin`.
QRect map_to_monitor(const QRect &rect, const QPoint &origin, const QRect &logical_geom, qreal dpr);

} // namespace vexmira
