// Draws every kind of annotation in an editor window of each mode and saves what the window looks like:
//   editor_look <folder>
// writes screenshot.png, document.png, hidpi.png (a capture of device pixel ratio 2) and large.png (a big
// image with scroll bars) into the folder.
//   editor_look --show WIDTH HEIGHT [SECONDS]
// opens a screenshot editor on a sample picture of that size at its first size and keeps it open (10 s
// unless told otherwise), for a look at the whole screen.

#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"

#include "modal.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

using namespace vexmira;

namespace {

QImage sample(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(236, 242, 250));
    gradient.setColorAt(1, QColor(200, 214, 232));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(40, 40, 60));
    painter.setFont(QFont("DejaVu Sans", 13));
    for (int i = 0; i < height / 28; ++i)
        painter.drawText(20, 30 + 28 * i,
                         QString("Line %1: contact alice@example.com, key sk_live_%2").arg(i).arg(i * 7919));
    return image;
}

void drag(AnnotationCanvas *canvas, QPoint a, QPoint b) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, a);
    QTest::mouseMove(canvas, b);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, b);
}

void annotate(ScreenshotEditor &editor) {
    AnnotationCanvas *canvas = editor.canvas();
    const auto tool = [&](Tool t) { editor.select_tool(t); };
    tool(Tool::Arrow);
    drag(canvas, {60, 200}, {220, 120});
    tool(Tool::Rectangle);
    drag(canvas, {240, 40}, {420, 100});
    tool(Tool::Circle);
    drag(canvas, {440, 140}, {560, 220});
    canvas->set_tool_color(Tool::Line, QColor(46, 125, 50));
    tool(Tool::Line);
    drag(canvas, {30, 260}, {300, 290});
    tool(Tool::Number);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, {40, 60});
    QTest::mouseClick(canvas, Qt::LeftButton, {}, {40, 110});
    tool(Tool::Blur);
    drag(canvas, {330, 250}, {560, 320});
    tool(Tool::Redact);
    drag(canvas, {20, 330}, {200, 355});
    QImage badge(90, 60, QImage::Format_ARGB32_Premultiplied);
    badge.fill(QColor(255, 193, 7));
    canvas->add_graphic(badge);
    tool(Tool::Text);
    testing::answer_modal(testing::text_value("Check these keys"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, {300, 370});
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "--show") {
        auto *editor = new ScreenshotEditor(sample(atoi(argv[2]), atoi(argv[3])));
        editor->show_front();
        QTimer::singleShot(1000 * (argc > 4 ? atoi(argv[4]) : 10), &app, &QApplication::quit);
        const int status = app.exec();
        delete editor;
        return status;
    }
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    ScreenshotEditor shot(sample(620, 380));
    annotate(shot);
    shot.show_front();
    QTest::qWait(100);
    shot.grab().save(folder + "/screenshot.png");

    ScreenshotEditor doc(sample(620, 380), nullptr, true);
    annotate(doc);
    doc.select_tool(Tool::Select);
    QTest::mouseClick(doc.canvas(), Qt::LeftButton, {}, {330, 70});
    doc.show_front();
    QTest::qWait(100);
    doc.grab().save(folder + "/document.png");

    // A capture from a screen of ratio 2, meant to be looked at with QT_SCALE_FACTOR=2.
    QImage dense = sample(1240, 760);
    dense.setDevicePixelRatio(2.0);
    ScreenshotEditor hidpi(dense);
    annotate(hidpi);
    hidpi.show_front();
    QTest::qWait(100);
    hidpi.grab().save(folder + "/hidpi.png");

    ScreenshotEditor large(sample(2400, 1600), nullptr, true);
    annotate(large);
    large.show_front();
    QTest::qWait(100);
    large.grab().save(folder + "/large.png");
    return 0;
}
