#include "look/icons.h"

#include "look/ico_writer.h"

#include <QDir>
#include <QPainter>
#include <QPen>

namespace vexmira {

QPixmap draw_magnifier(int size, std::optional<QColor> lens) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Laid out on a 64 x 64 design grid.
    p.scale(size / 64.0, size / 64.0);

    // Handle, then its highlight.
    p.setPen(QPen(QColor("#37474f"), 11, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 40), QPointF(57, 57));
    p.setPen(QPen(QColor("#90a4ae"), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(42, 42), QPointF(55, 55));

    // Lens: ring and glass lie over the inner end of the handle.
    p.setPen(QPen(QColor("#1e88e5"), 6));
    p.setBrush(lens.value_or(QColor(179, 229, 252, 220)));
    p.drawEllipse(QRectF(6, 6, 38, 38));

    // Glint on the upper left of the glass, concentric with it.
    p.setPen(QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(13, 13, 24, 24), 1600, 1120);
    p.end();
    return pm;
}

QIcon make_icon(std::optional<QColor> lens) {
    QIcon icon;
    for (int n : ICON_SET_SIZES)
        icon.addPixmap(draw_magnifier(n, lens));
    return icon;
}

QString export_theme(const QString &root) {
    for (int n : SIZES) {
        const QString dir = QDir(root).filePath(QStringLiteral("%1x%1/apps").arg(n));
        QDir().mkpath(dir);
        if (!draw_magnifier(n).save(dir + QStringLiteral("/vexmira.png"), "PNG"))
            return QStringLiteral("failed to write ") + dir + QStringLiteral("/vexmira.png");
    }
    return {};
}

QString export_ico(const QString &path) {
    const QImage big = draw_magnifier(256).toImage();
    QList<QImage> images;
    for (int n : ICO_SIZES)
        images.append(n == 256 ? big : big.scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return write_ico(path, images);
}

} // namespace vexmira
