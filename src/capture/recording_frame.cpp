#include "capture/recording_frame.h"

#include "capture/region_selector.h"

#include <QPalette>
#include <QWidget>

namespace vexmira {

std::array<QRect, 4> frame_bars(const QRect &r, int t) {
    const int left = r.x(), top = r.y(), width = r.width(), height = r.height();
    const int right = left + width - 1, bottom = top + height - 1;
    return {QRect(left - t, top - t, width + 2 * t, t), QRect(left - t, bottom + 1, width + 2 * t, t),
            QRect(left - t, top, t, height), QRect(right + 1, top, t, height)};
}

RecordingFrame::RecordingFrame(const QRect &r, const QColor &color, int t) {
    for (const QRect &geometry : frame_bars(r, t)) {
        auto *bar = new QWidget(nullptr,
                                OVERLAY_FLAGS | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
        bar->setAttribute(Qt::WA_ShowWithoutActivating);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, color);
        bar->setPalette(palette);
        bar->setAutoFillBackground(true);
        bar->setGeometry(geometry);
        bar->show();
        bars.append(bar);
    }
}

RecordingFrame::~RecordingFrame() {
    close();
}

void RecordingFrame::close() {
    for (const QPointer<QWidget> &bar : bars) {
        if (bar) {
            bar->close();
            bar->deleteLater();
        }
    }
    bars.clear();
}

} // namespace vexmira
