// Pins under a tiling compositor (sway in the headless session of scripts/with-wayland, without portal
// or bar): a pin floats at the size of its picture and border instead of being tiled over the screen,
// a second pin does not split the screen with the first, and a drag with the compositor's pointer moves
// the pin through the compositor's interactive move.
//
// A picture of the session is kept in $VEXMIRA_TEST_SHOTS when that is set.
#include "app/pin_window.h"
#include "session.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// A picture with detail in every pixel.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    return image;
}

// A window of this process as the compositor lays it out.
struct Placed {
    QRect rect;
    bool floating = false;
};

void collect(const QJsonObject &node, bool floating, QList<Placed> &out) {
    const QString type = node.value(QStringLiteral("type")).toString();
    if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
        node.value(QStringLiteral("pid")).toInteger() == QCoreApplication::applicationPid()) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        out.append({QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt()),
                    floating});
    }
    for (const QJsonValue child : node.value(QStringLiteral("nodes")).toArray())
        collect(child.toObject(), floating, out);
    for (const QJsonValue child : node.value(QStringLiteral("floating_nodes")).toArray())
        collect(child.toObject(), true, out);
}

// The windows of this process, in the compositor's layout coordinates.
QList<Placed> placed_windows() {
    const Run r = run_program(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
    QList<Placed> list;
    collect(QJsonDocument::fromJson(r.out).object(), false, list);
    return list;
}

// Counts the left-button presses a window receives.
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

void keep_shot(const QString &name) {
    const QString dir = qEnvironmentVariable("VEXMIRA_TEST_SHOTS");
    if (!dir.isEmpty())
        grim().save(QDir(dir).filePath(name));
}

} // namespace

class WaylandPinTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void floats_at_its_size_and_moves_by_drag();
};

void WaylandPinTest::cleanup() {
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<PinWindow *>(w))
            left.append(w);
    for (const QPointer<QWidget> &w : left)
        delete w.data();
}

void WaylandPinTest::floats_at_its_size_and_moves_by_drag() {
    // The first output: 1280 × 720 at scale 1, at (0, 0). The picture plus its 1-pixel border.
    const QSize first_size(302, 202);
    QPointer<PinWindow> first = new PinWindow(picture(300, 200), QRect(100, 100, 300, 200));
    first->show_front();
    QList<Placed> shown;
    // The compositor lets the pin keep the picture's size, floating, rather than tile it over the screen.
    const bool sized = QTest::qWaitFor(
        [&] { return (shown = placed_windows()).size() == 1 && shown[0].rect.size() == first_size; }, 10000);
    QVERIFY2(sized, qPrintable(shown.isEmpty() ? QStringLiteral("no window")
                                               : QStringLiteral("%1 × %2").arg(shown[0].rect.width()).arg(shown[0].rect.height())));
    QVERIFY(shown[0].floating);
    // And it shows the picture, pixel for pixel, inside its border (the first output is at scale 1).
    const QImage expected = picture(300, 200);
    QImage seen;
    QVERIFY(QTest::qWaitFor([&] { return (seen = grim(shown[0].rect).copy(1, 1, 300, 200)) == expected; }, 10000));

    // A second pin floats beside the first and takes nothing of it.
    QPointer<PinWindow> second = new PinWindow(picture(160, 120), QRect(600, 300, 160, 120));
    second->show_front();
    QList<Placed> both;
    QVERIFY(QTest::qWaitFor([&] { return (both = placed_windows()).size() == 2; }, 10000));
    QVERIFY(both[0].floating && both[1].floating);
    QList<QSize> sizes{both[0].rect.size(), both[1].rect.size()};
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() > b.width(); });
    QCOMPARE(sizes, (QList<QSize>{first_size, QSize(162, 122)}));
    keep_shot(QStringLiteral("wayland-pins.png"));
    delete second.data();
    QTRY_VERIFY_WITH_TIMEOUT(placed_windows().size() == 1, 10000);

    // A drag on the picture: the compositor's move follows the pointer once the pin has asked for it.
    const QRect start = placed_windows().value(0).rect;
    PressCounter counter;
    first->windowHandle()->installEventFilter(&counter);
    const QPoint from = start.center();
    QVERIFY(pointer_to(from));
    QVERIFY(pointer_button(true));
    QTRY_VERIFY_WITH_TIMEOUT(counter.presses == 1, 10000);
    // The move begins when the compositor has the pin's request: nudge the pointer until the pin follows.
    int nudge = 0;
    QRect now = start;
    while (now == start && nudge < 200) {
        QVERIFY(pointer_to(from + QPoint(++nudge, 0)));
        QCoreApplication::processEvents();
        now = placed_windows().value(0).rect;
    }
    QVERIFY2(now != start, "the pin did not follow the pointer");
    const QPoint travel(150, 80);
    for (int step = 1; step <= 5; ++step)
        QVERIFY(pointer_to(from + travel * step / 5));
    QVERIFY(pointer_button(false));
    // Moved with the pointer, give or take the nudges before the move began; its size unchanged.
    Placed after;
    QTRY_VERIFY_WITH_TIMEOUT((after = placed_windows().value(0), after.rect.topLeft() != now.topLeft()), 10000);
    const QPoint moved = after.rect.topLeft() - start.topLeft();
    QVERIFY2(std::abs(moved.x() - travel.x()) <= nudge + 1 && std::abs(moved.y() - travel.y()) <= 1,
             qPrintable(QStringLiteral("moved by (%1, %2) after %3 nudges").arg(moved.x()).arg(moved.y()).arg(nudge)));
    QCOMPARE(after.rect.size(), first_size);
    QVERIFY(after.floating);
    QVERIFY(first && first->isVisible());
    keep_shot(QStringLiteral("wayland-pin-moved.png"));
}

QTEST_MAIN(WaylandPinTest)
#include "pin_test.moc"
