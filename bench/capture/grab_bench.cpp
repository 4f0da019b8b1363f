// Times the desktop grab against the floor of a bare read of the X root window (`xwd -root`), and
// the overlay from the start of the grab to its first finished paint (a new overlay window each time,
// and one kept overlay window started again), and one step of a selection drag
// (the pointer event to its finished paint, a 300 × 200 selection growing by 8 × 5 pixels a step).
// Run on an X display:
//   scripts/with-display --no-tray --size 1920x1080 build/release/bench/capture/bench_capture_grab [runs]
#include "capture/desktop_grab.h"
#include "capture/region_selector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vexmira;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms(const QElapsedTimer &t) {
    return t.nsecsElapsed() / 1e6;
}

// The overlay, telling when its first paint is done.
class TimedSelector : public RegionSelector {
public:
    using RegionSelector::RegionSelector;
    bool painted = false;
    double paint_ms = 0;

protected:
    void paintEvent(QPaintEvent *e) override {
        QElapsedTimer t;
        t.start();
        RegionSelector::paintEvent(e);
        paint_ms = t.nsecsElapsed() / 1e6;
        painted = true;
    }
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QSize size = QGuiApplication::primaryScreen()->size();

    QElapsedTimer t;
    t.start();
    grab_virtual_desktop();
    const double first = ms(t);

    std::vector<double> grab, xwd, overlay, paint, shown;
    for (int i = 0; i < runs; ++i) {
        t.start();
        const DesktopSnapshot snap = grab_virtual_desktop();
        grab.push_back(ms(t));
        if (snap.image.size() != size) {
            std::fprintf(stderr, "the snapshot does not cover the screen\n");
            return 1;
        }

        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        t.start();
        p.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "xwd did not run (Debian package x11-apps)\n");
            return 2;
        }
        xwd.push_back(ms(t));
    }
    // A new overlay window for every shot, and one kept overlay started again for every shot.
    std::vector<double> kept_overlay, kept_paint;
    TimedSelector kept{QPixmap(), QRect(), QString()};
    kept.setAttribute(Qt::WA_DeleteOnClose, false);
    for (int i = 0; i < runs; ++i) {
        t.start();
        const DesktopSnapshot snap = grab_virtual_desktop();
        auto *w =
            new TimedSelector(snap.image, snap.virt, QStringLiteral("Drag to select the area to capture"));
        w->start();
        shown.push_back(ms(t));
        while (!w->painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        overlay.push_back(ms(t));
        paint.push_back(w->paint_ms);
        w->close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        t.start();
        const DesktopSnapshot again = grab_virtual_desktop();
        kept.painted = false;
        kept.restart(again.image, again.virt, QStringLiteral("Drag to select the area to capture"));
        kept.start();
        while (!kept.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        kept_overlay.push_back(ms(t));
        kept_paint.push_back(kept.paint_ms);
        kept.close();
        QCoreApplication::processEvents();
    }

    // Drag steps on one overlay: each pointer move, then the paint it asks for.
    std::vector<double> step, step_paint;
    {
        const DesktopSnapshot snap = grab_virtual_desktop();
        auto *w = new TimedSelector(snap.image, snap.virt, QStringLiteral("Drag to select"));
        w->start();
        while (!w->painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        };
        QPoint at(100, 100);
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        at += QPoint(300, 200);
        for (int i = 0; i < 5 * runs; ++i) {
            w->painted = false;
            t.start();
            at += QPoint(8, 5);
            send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
            while (!w->painted)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            step.push_back(ms(t));
            step_paint.push_back(w->paint_ms);
        }
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::printf("desktop %dx%d, median of %d runs\n", size.width(), size.height(), runs);
    std::printf("  grab_virtual_desktop        %7.1f ms   (first call %.1f ms)\n", median(grab), first);
    std::printf("  xwd -root -silent >/dev/null %6.1f ms   ratio %.2f\n", median(xwd),
                median(grab) / median(xwd));
    std::printf("  overlay shown (grab + paint) %6.1f ms   (start() returned after %.1f ms, paint %.1f ms)\n",
                median(overlay), median(shown), median(paint));
    std::printf("  kept overlay (grab + paint) %6.1f ms   (paint %.1f ms)\n", median(kept_overlay), median(kept_paint));
    std::printf("  drag step (move to painted)  %6.1f ms   (max %.1f ms, paint %.2f ms, %zu steps)\n", median(step),
                *std::max_element(step.begin(), step.end()), median(step_paint), step.size());
    return 0;
}
