// Monitors side by side with different scale factors (1.0, 1.5 and 2.0, the left one at a negative
// origin), as on X11: a logical rectangle maps to the native pixels of the monitor that holds
// it, each from its own corner with its own ratio.
#include "capture/desktop_grab.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

using namespace vexmira;

class MixedDpiTest : public QObject {
    Q_OBJECT
private slots:
    void layout_is_as_configured();
    void maps_per_monitor_data();
    void maps_per_monitor();
};

void MixedDpiTest::layout_is_as_configured() {
    // The toolkit keeps each screen's native corner and scales its size: the premise of the mapping.
    QMap<QString, QPair<QRect, qreal>> seen;
    for (QScreen *s : QGuiApplication::screens())
        seen.insert(s->name(), {s->geometry(), s->devicePixelRatio()});
    QCOMPARE(seen.value("left"), qMakePair(QRect(-1280, -200, 1280, 1024), 1.0));
    QCOMPARE(seen.value("middle"), qMakePair(QRect(0, 0, 1280, 720), 1.5));
    QCOMPARE(seen.value("right"), qMakePair(QRect(1920, 0, 1280, 720), 2.0));
    QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("left"));
}

void MixedDpiTest::maps_per_monitor_data() {
    QTest::addColumn<QRect>("logical");
    QTest::addColumn<QRect>("native");
    QTest::newRow("left, ratio 1, negative origin") << QRect(-1000, -100, 300, 200) << QRect(-1000, -100, 300, 200);
    QTest::newRow("middle, ratio 1.5") << QRect(100, 50, 400, 300) << QRect(150, 75, 600, 450);
    QTest::newRow("right, ratio 2") << QRect(2000, 100, 200, 100) << QRect(2080, 200, 400, 200);
    QTest::newRow("right monitor's corner") << QRect(1920, 0, 10, 10) << QRect(1920, 0, 20, 20);
    QTest::newRow("centre on the middle, reaching left") << QRect(-50, 10, 400, 100) << QRect(-75, 15, 600, 150);
    QTest::newRow("centre in no monitor: the primary (left) one's mapping")
        << QRect(1400, 900, 100, 100) << QRect(1400, 900, 100, 100);
}

void MixedDpiTest::maps_per_monitor() {
    QFETCH(QRect, logical);
    QFETCH(QRect, native);
    QCOMPARE(native_rect(logical, 2.0), native);
}

int main(int argc, char **argv) {
    // The factors per screen name, as a user sets them; the screen file comes from the test's platform.
    qputenv("QT_SCREEN_SCALE_FACTORS", "left=1;middle=1.5;right=2");
    QGuiApplication app(argc, argv);
    MixedDpiTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "mixed_dpi_test.moc"
