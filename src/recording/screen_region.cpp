/*
 * Arithmetic and text helpers for handing a pixel rectangle to an encoder or a screen grabber.
 */
#include "recording/screen_region.h"

namespace vexmira {

QSize even_size(const QSize &size) {
    // Clearing the lowest bit rounds down: 101 by 50 becomes 100 by 50, and a width of 1 becomes
    // 0.
    return {size.width() & ~1, size.height() & ~1};
}

QString x11_grab_input(const QRect &px) {
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral(":0");
    return QStringLiteral("%1+%2,%3").arg(display, QString::number(px.left()), QString::number(px.top()));
}

} // namespace vexmira
