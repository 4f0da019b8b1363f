// Figures for the ends of a screenshot without the cloud, on a real X display:
//   1. Copy Image of a 3840x2160 capture: from the click to the picture offered on the clipboard (the
//      editor closing included), and what a first paste then costs the program (the PNG made on request);
//   2. a pin of that capture: from the request to its first picture painted;
//   3. resident memory: idle, with a 4K pin open (its picture held by the pin alone, packed once shown),
//      after it closed.
// Run under X (scripts/with-display). Prints medians in milliseconds and memory in MiB.

#include "app/pin_window.h"
#include "core/memory_release.h"
#include "editor/screenshot_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vexmira;

namespace {

QImage capture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 60, 90));
    gradient.setColorAt(1, QColor(220, 200, 160));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
        painter.drawText(QPoint(40 + (i % 20) * 180, 40 + (i / 20) * 200), QStringLiteral("Line %1").arg(i));
    return image;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of this thread in milliseconds: unlike wall time, it leaves out waits for a busy machine's
// cores (and the X server's own work).
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double resident_mib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until nothing is pending, then hands free pages back, as the program does.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    release_free_memory();
}

// Tells when the watched window has painted once.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QSize size(3840, 2160);
    const int runs = 9;

    // 1. Copy Image.
    std::vector<double> offer_ms;
    std::vector<double> first_paste_ms;
    for (int i = 0; i < runs; ++i) {
        auto *editor = new ScreenshotEditor(capture(size.width(), size.height()));
        editor->show();
        if (!QTest::qWaitForWindowExposed(editor))
            std::printf("the editor was not shown\n");
        QPushButton *copy = nullptr;
        for (QPushButton *b : editor->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Copy Image"))
                copy = b;
        QElapsedTimer timer;
        timer.start();
        copy->click();
        offer_ms.push_back(timer.nsecsElapsed() / 1e6);
        settle();
        timer.restart();
        const QByteArray png = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
        first_paste_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (png.isEmpty())
            std::printf("no PNG offered\n");
        QGuiApplication::clipboard()->clear();
        settle();
    }

    // 2. and 3. A pin of the capture.
    PinBoard board;
    std::vector<double> shown_ms;
    std::vector<double> shown_cpu_ms;
    std::vector<double> pack_ms;
    settle();
    const double idle = resident_mib();
    double open_mib = 0;
    for (int i = 0; i < runs; ++i) {
        QImage picture = capture(size.width(), size.height());
        FirstPaint watch;
        QElapsedTimer timer;
        timer.start();
        const double cpu_start = cpu_ms();
        PinWindow *pin = board.pin(picture, QRect(QPoint(0, 0), size));
        pin->installEventFilter(&watch);
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(); // the painted picture goes to the screen
        shown_ms.push_back(timer.nsecsElapsed() / 1e6);
        shown_cpu_ms.push_back(cpu_ms() - cpu_start);
        // Once shown, the pin packs the picture on its worker and lets go of the pixels.
        QElapsedTimer packing;
        packing.start();
        while (!picture.isDetached() && packing.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pack_ms.push_back(packing.nsecsElapsed() / 1e6);
        picture = QImage();
        settle();
        open_mib = std::max(open_mib, resident_mib());
        QPointer<PinWindow> alive(pin);
        pin->close();
        while (alive)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
    }
    const double closed = resident_mib();

    std::printf("Copy Image, 3840x2160: click to clipboard offered, median %.1f ms (%d runs)\n",
                median(offer_ms), runs);
    std::printf("  first paste of it (PNG made on request), median %.1f ms\n", median(first_paste_ms));
    std::printf("pin of 3840x2160: request to first picture painted, median %.1f ms wall, %.1f ms CPU (%d runs)\n",
                median(shown_ms), median(shown_cpu_ms), runs);
    std::printf("  then packed and its pixels let go after, median %.1f ms\n", median(pack_ms));
    std::printf("memory: idle %.1f MiB, 4K pin open %.1f MiB (+%.1f), after it closed %.1f MiB (%+.1f)\n", idle,
                open_mib, open_mib - idle, closed, closed - idle);
    return 0;
}
