#include "capture/recording_frame.h"

#include "capture/layer_frame.h"
#include "capture/region_selector.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace vexmira {

namespace {

// A window as large as a screen that draws only the frame's bars and is otherwise transparent, where
// windows cannot be placed (Wayland): a window of a screen's size is laid over the whole screen. It
// is not full-screen, which would hide the windows below it on some desktops.
class FrameOutline : public QWidget {
public:
    FrameOutline(const QList<QRect> &bars_, const QColor &color_)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::WindowTransparentForInput),
          bars(bars_), color(color_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        for (const QRect &bar : bars)
            painter.fillRect(bar, color);
    }

private:
    QList<QRect> bars;
    QColor color;
};

} // namespace

std::array<QRect, 4> frame_bars(const QRect &r, int t) {
    const int left = r.x(), top = r.y(), width = r.width(), height = r.height();
    const int right = left + width - 1, bottom = top + height - 1;
    return {QRect(left - t, top - t, width + 2 * t, t), QRect(left - t, bottom + 1, width + 2 * t, t),
            QRect(left - t, top, t, height), QRect(right + 1, top, t, height)};
}

RecordingFrame::RecordingFrame(const QRect &r, const QColor &color, int t) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // One outline on the screen that holds the region, its bars in that screen's coordinates.
        QScreen *screen = QGuiApplication::screenAt(r.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        // A toplevel window of a tiling compositor takes every click inside it, whatever its input
        // region, and the keyboard when it opens: the layer shell draws the frame where there is one.
        layer = LayerFrame::show(screen, r, color, t);
        if (layer)
            return;
        const QRect geometry = screen->geometry();
        QList<QRect> local;
        for (const QRect &bar : frame_bars(r, t))
            local.append(bar.translated(-geometry.topLeft()));
        auto *outline = new FrameOutline(local, color);
        outline->setScreen(screen);
        outline->setFixedSize(geometry.size());
        outline->move(geometry.topLeft());
        outline->show();
        // The toolkit's Wayland windows ignore `Qt::WindowTransparentForInput`: without an input region
        // of its own the outline would take every click and, once clicked, the keyboard of the whole
        // screen. The region is one pixel outside the window, so the compositor clips it to nothing and
        // hands the pointer to the windows below (where it honours a toplevel's input region). It is
        // set on the shown window, whose surface exists.
        if (QWindow *window = outline->windowHandle())
            window->setMask(QRegion(-1, -1, 1, 1));
        bars.append(outline);
        return;
    }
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
    layer.reset();
    for (const QPointer<QWidget> &bar : bars) {
        if (bar) {
            bar->close();
            bar->deleteLater();
        }
    }
    bars.clear();
}

} // namespace vexmira
