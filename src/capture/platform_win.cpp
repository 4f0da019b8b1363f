/*
 * Finds a monitor's physical corner in two passes over the records, an exact device name first and
 * the nearest geometry second. Off Windows the list is empty, so the answer is absent.
 */
#include "capture/platform_win.h"

#include <cmath>
#include <limits>

namespace vexmira {

std::optional<QPoint> pick_monitor_origin(const QList<MonitorRecord> &records, const QString &name,
                                          const QRect &logical_geom, qreal dpr) {
    for (const MonitorRecord &m : records) {
        if (m.device == name)
            return QPoint(m.left, m.top);
    }
    // The toolkit may name the screen differently: take the monitor closest to where it should be.
    const double width = logical_geom.width() * dpr;
    const double height = logical_geom.height() * dpr;
    const double left = logical_geom.left() * dpr;
    const double top = logical_geom.top() * dpr;
    std::optional<QPoint> best;
    double best_score = std::numeric_limits<double>::infinity();
    for (const MonitorRecord &m : records) {
        // Logical 1280x720 at (1280, 0) with ratio 1.5 becomes 1920x1080 at (1920, 0): a monitor
        // exactly there scores 0, an equal one at (0, 0) scores 1920.
        const double score = std::abs(m.width - width) + std::abs(m.height - height) +
                             std::abs(m.left - left) + std::abs(m.top - top);
        if (score < best_score) {
            best_score = score;
            best = QPoint(m.left, m.top);
        }
    }
    return best;
}

std::optional<QPoint> monitor_origin(const QString &name, const QRect &logical_geom, qreal dpr) {
    return pick_monitor_origin(monitors(), name, logical_geom, dpr);
}

#ifndef Q_OS_WIN
bool has_monitor_origins() {
    return false;
}
QList<MonitorRecord> monitors() {
    return {};
}
#endif

} // namespace vexmira
