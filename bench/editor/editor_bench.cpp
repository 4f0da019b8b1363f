// Figures for the annotation canvas:
//   1. a full re-render (what every change does) of a 3840x2160 canvas with 100 shape, text and badge
//      actions, then with 10 blurs added;
//   2. one pointer move of a move drag (re-render and repaint) with 200 actions on 1920x1080, moving the
//      bottom-most and the topmost action;
//   3. resident memory added by 200 undo steps of drawing on a 3840x2160 image.
// Run with QT_QPA_PLATFORM=offscreen. Prints medians in milliseconds and memory in MiB.

#include "editor/annotation.h"
#include "editor/annotation_canvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vexmira;

namespace {

QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 60, 90));
    gradient.setColorAt(1, QColor(220, 200, 160));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// Shapes, text and badges spread over the canvas, in a fixed pseudo-random layout.
QList<Action> mixed_actions(int count, QSize size) {
    QList<Action> actions;
    quint32 seed = 7;
    auto next = [&](int limit) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(limit));
    };
    const QFont font(QStringLiteral("DejaVu Sans"), 18, QFont::Bold);
    for (int i = 0; i < count; ++i) {
        const QPoint a(next(size.width() - 300) + 20, next(size.height() - 200) + 20);
        const QPoint b = a + QPoint(next(250) + 10, next(150) + 10);
        switch (i % 6) {
        case 0:
            actions << ArrowAction{a, b, RED};
            break;
        case 1:
            actions << RectangleAction{QRect(a, b), RED};
            break;
        case 2:
            actions << CircleAction{QRect(a, b), RED};
            break;
        case 3:
            actions << LineAction{a, b, RED};
            break;
        case 4:
            actions << TextAction{a, QStringLiteral("Annotation %1").arg(i), YELLOW, font};
            break;
        default:
            actions << NumberAction{a, i};
            break;
        }
    }
    return actions;
}

// CPU time of this thread in milliseconds: unlike wall time, it leaves out waits for a busy machine's cores.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double resident_mib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

void render_figures() {
    const QImage base = photo(3840, 2160);
    QList<Action> actions = mixed_actions(100, base.size());
    // The canvas re-renders into its own composite buffer, as here.
    QImage composite;
    // Thirty full re-renders of the current actions; prints the wall and CPU medians.
    const auto time_renders = [&](const char *what) {
        std::vector<double> times, cpu;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            t.start();
            const double c = cpu_ms();
            render_composite_into(composite, base, actions);
            cpu.push_back(cpu_ms() - c);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("rebuild 3840x2160, %s: median %.2f ms (CPU %.2f ms)\n", what, median(times),
                    median(cpu));
    };
    time_renders("100 shape/text/badge actions");
    for (int i = 0; i < 10; ++i)
        actions << BlurAction{QRect(100 + 350 * i, 200 + 150 * i, 400, 300)};
    time_renders("100 actions + 10 blurs 400x300");
}

void move_figures(bool topmost) {
    AnnotationCanvas canvas(photo(1920, 1080));
    canvas.show();
    // 200 actions drawn through the canvas itself: badges make quick, exact clicks.
    canvas.set_tool(Tool::Number);
    for (int i = 0; i < 199; ++i)
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(40 + (i % 20) * 90, 40 + (i / 20) * 100));
    canvas.add_graphic(photo(120, 80)); // the 200th, at (20, 20)
    if (!topmost)
        for (int i = 0; i < 199; ++i)
            canvas.reorder_graphic(-1);
    canvas.set_tool(Tool::Select);
    const QPoint grip(60, 40);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, grip);
    std::vector<double> times, cpu;
    for (int i = 1; i <= 60; ++i) {
        QElapsedTimer t;
        t.start();
        const double c = cpu_ms();
        QTest::mouseMove(&canvas, grip + QPoint(i * 7, i * 3));
        canvas.repaint();
        cpu.push_back(cpu_ms() - c);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, grip + QPoint(420, 180));
    std::printf("move drag, 200 actions on 1920x1080, moving the %s action: median %.2f ms (CPU %.2f ms) per "
                "pointer move\n",
                topmost ? "topmost" : "bottom-most", median(times), median(cpu));
}

void memory_figures() {
    AnnotationCanvas canvas(photo(3840, 2160));
    canvas.show();
    canvas.set_tool(Tool::Rectangle);
    const double image_mib = 3840.0 * 2160 * 4 / (1024 * 1024);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(200, 200));
    canvas.repaint(); // the window's backing store exists from here on
    QCoreApplication::processEvents();
    const double first = resident_mib();
    for (int i = 1; i < 200; ++i) {
        const QPoint a(100 + (i % 30) * 120, 100 + (i / 30) * 250);
        QTest::mousePress(&canvas, Qt::LeftButton, {}, a);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, a + QPoint(80, 60));
    }
    canvas.repaint();
    QCoreApplication::processEvents();
    const double last = resident_mib();
    std::printf(
        "memory: 200 undo steps of drawing on 3840x2160 (one image %.1f MiB): resident %.1f -> %.1f MiB, "
        "+%.2f MiB (%.1f %% of one image), %d checkpoints\n",
        image_mib, first, last, last - first, 100.0 * (last - first) / image_mib, canvas.undo_steps());
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    memory_figures();
    render_figures();
    move_figures(false);
    move_figures(true);
    return 0;
}
