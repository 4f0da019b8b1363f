// Snapshot composition, rectangle scaling and monitor choice, all with made-up screens and monitors.
#include "capture/desktop_grab.h"
#include "capture/platform_win.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace vexmira;

namespace {

// A picture of `size` device pixels whose pixel (x, y) has red x % 256, green y % 256 and blue `tag`,
// so every pixel tells where it came from.
QPixmap coded_picture(QSize size, int tag) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, tag));
    return QPixmap::fromImage(img);
}

QRgb pixel(const QPixmap &pm, int x, int y) {
    return pm.toImage().pixel(x, y);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QPoint>)
Q_DECLARE_METATYPE(QList<vexmira::MonitorRecord>)

class DesktopGrabTest : public QObject {
    Q_OBJECT
private slots:
    void single_screen_is_taken_as_is();
    void mixed_ratios_scale_the_smaller_up();
    void screen_left_of_primary();
    void l_shaped_desktop_leaves_corner_black();
    void failed_grab_stays_black();
    void fractional_ratio_size_rounds_to_even_data();
    void fractional_ratio_size_rounds_to_even();
    void to_pixels_data();
    void to_pixels();
    void map_to_monitor_data();
    void map_to_monitor();
    void native_rect_without_monitor_list_uses_the_screen();
    void monitor_origin_data();
    void monitor_origin();
};

void DesktopGrabTest::single_screen_is_taken_as_is() {
    const QRect virt(0, 0, 40, 30);
    const QPixmap shot = compose_snapshot({{virt, 1.0, coded_picture({40, 30}, 7)}}, virt);
    QCOMPARE(shot.size(), QSize(40, 30));
    QCOMPARE(shot.devicePixelRatio(), 1.0);
    QCOMPARE(pixel(shot, 0, 0), qRgb(0, 0, 7));
    QCOMPARE(pixel(shot, 39, 29), qRgb(39, 29, 7));
}

void DesktopGrabTest::mixed_ratios_scale_the_smaller_up() {
    // Screen A at ratio 1 (40x30 logical = 40x30 device), screen B to its right at ratio 2
    // (20x30 logical = 40x60 device).
    const QRect a(0, 0, 40, 30), b(40, 0, 20, 30);
    const QRect virt = a.united(b);
    const QPixmap shot =
        compose_snapshot({{a, 1.0, coded_picture({40, 30}, 1)}, {b, 2.0, coded_picture({40, 60}, 2)}}, virt);
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    QCOMPARE(shot.size(), QSize(120, 60));
    // Screen A's pixel (x, y) now fills the 2x2 block at (2x, 2y).
    for (const QPoint p : {QPoint(0, 0), QPoint(5, 7), QPoint(39, 29)}) {
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                QCOMPARE(pixel(shot, 2 * p.x() + dx, 2 * p.y() + dy), qRgb(p.x(), p.y(), 1));
    }
    // Screen B is copied pixel for pixel at device offset 80.
    QCOMPARE(pixel(shot, 80, 0), qRgb(0, 0, 2));
    QCOMPARE(pixel(shot, 80 + 13, 41), qRgb(13, 41, 2));
    QCOMPARE(pixel(shot, 119, 59), qRgb(39, 59, 2));
}

void DesktopGrabTest::screen_left_of_primary() {
    const QRect primary(0, 0, 50, 40), left(-30, 10, 30, 20);
    const QRect virt = primary.united(left);
    QCOMPARE(virt, QRect(-30, 0, 80, 40));
    const QPixmap shot = compose_snapshot(
        {{primary, 1.0, coded_picture({50, 40}, 1)}, {left, 1.0, coded_picture({30, 20}, 2)}}, virt);
    QCOMPARE(shot.size(), QSize(80, 40));
    // The primary screen starts 30 pixels into the snapshot.
    QCOMPARE(pixel(shot, 30, 0), qRgb(0, 0, 1));
    QCOMPARE(pixel(shot, 79, 39), qRgb(49, 39, 1));
    QCOMPARE(pixel(shot, 0, 10), qRgb(0, 0, 2));
    QCOMPARE(pixel(shot, 29, 29), qRgb(29, 19, 2));
    // Above and below the left screen nothing is covered.
    QCOMPARE(pixel(shot, 0, 0), qRgb(0, 0, 0));
    QCOMPARE(pixel(shot, 29, 30), qRgb(0, 0, 0));
}

void DesktopGrabTest::l_shaped_desktop_leaves_corner_black() {
    // A wide screen on top and a smaller one below its left half: the lower right corner is nobody's.
    const QRect top(0, 0, 60, 20), below(0, 20, 30, 20);
    const QRect virt = top.united(below);
    QPixmap white_top(60, 20), white_below(30, 20);
    white_top.fill(Qt::white);
    white_below.fill(Qt::white);
    const QPixmap shot = compose_snapshot({{top, 1.0, white_top}, {below, 1.0, white_below}}, virt);
    const QImage img = shot.toImage();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool covered = y < 20 || x < 30;
            QCOMPARE(img.pixel(x, y), covered ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
}

void DesktopGrabTest::failed_grab_stays_black() {
    const QRect a(0, 0, 20, 10), b(20, 0, 20, 10);
    QPixmap white(20, 10);
    white.fill(Qt::white);
    const QPixmap shot = compose_snapshot({{a, 1.0, white}, {b, 1.0, QPixmap()}}, a.united(b));
    QCOMPARE(pixel(shot, 19, 9), qRgb(255, 255, 255));
    QCOMPARE(pixel(shot, 20, 0), qRgb(0, 0, 0));
    QCOMPARE(pixel(shot, 39, 9), qRgb(0, 0, 0));
}

void DesktopGrabTest::fractional_ratio_size_rounds_to_even_data() {
    QTest::addColumn<QRect>("virt");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QSize>("size");
    // 5 x 1.5 = 7.5 -> 8, 7 x 1.5 = 10.5 -> 10, 3 x 1.5 = 4.5 -> 4
    QTest::newRow("1.5") << QRect(0, 0, 5, 7) << 1.5 << QSize(8, 10);
    QTest::newRow("1.5 odd") << QRect(-3, 0, 3, 1) << 1.5 << QSize(4, 2);
    QTest::newRow("1.25") << QRect(0, 0, 10, 2) << 1.25 << QSize(12, 2); // 12.5 -> 12, 2.5 -> 2
}

void DesktopGrabTest::fractional_ratio_size_rounds_to_even() {
    QFETCH(QRect, virt);
    QFETCH(qreal, dpr);
    QFETCH(QSize, size);
    // A picture of another size than the snapshot's is scaled into place.
    QPixmap pic(1, 1);
    pic.fill(Qt::white);
    const QPixmap shot = compose_snapshot({{virt, dpr, pic}}, virt);
    QCOMPARE(shot.size(), size);
    QCOMPARE(shot.devicePixelRatio(), dpr);
}

void DesktopGrabTest::to_pixels_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("ratio 1 unchanged") << QRect(-7, 3, 100, 51) << 1.0 << QRect(-7, 3, 100, 51);
    QTest::newRow("ratio 1.5 ties to even") << QRect(1, 1, 3, 3) << 1.5 << QRect(2, 2, 4, 4);
    QTest::newRow("ratio 1.5 more ties") << QRect(5, 3, 7, 1) << 1.5 << QRect(8, 4, 10, 2);
    QTest::newRow("ratio 2") << QRect(10, 20, 100, 50) << 2.0 << QRect(20, 40, 200, 100);
    QTest::newRow("negative tie") << QRect(-1, -3, 1, 1) << 1.5 << QRect(-2, -4, 2, 2);
    QTest::newRow("ratio 1.25") << QRect(2, 6, 10, 4) << 1.25 << QRect(2, 8, 12, 5);
}

void DesktopGrabTest::to_pixels() {
    QFETCH(QRect, rect);
    QFETCH(qreal, dpr);
    QFETCH(QRect, expected);
    QCOMPARE(vexmira::to_pixels(rect, dpr), expected);
}

void DesktopGrabTest::map_to_monitor_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QRect>("geom");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRect>("expected");
    // A 150 % monitor right of a 100 % one: logical x 1920 is physical 1920, not 2880.
    QTest::newRow("second monitor") << QRect(2020, 100, 200, 100) << QPoint(1920, 0)
                                    << QRect(1920, 0, 1280, 720) << 1.5 << QRect(2070, 150, 300, 150);
    QTest::newRow("ties to even") << QRect(1, 1, 3, 3) << QPoint(0, 0) << QRect(0, 0, 100, 100) << 1.5
                                  << QRect(2, 2, 4, 4);
    QTest::newRow("monitor left of primary")
        << QRect(-1000, 10, 100, 100) << QPoint(-2560, 0) << QRect(-1280, 0, 1280, 720) << 2.0
        << QRect(-2560 + 560, 20, 200, 200);
    QTest::newRow("ratio 1") << QRect(5, 6, 7, 8) << QPoint(0, 0) << QRect(0, 0, 1920, 1080) << 1.0
                             << QRect(5, 6, 7, 8);
}

void DesktopGrabTest::map_to_monitor() {
    QFETCH(QRect, rect);
    QFETCH(QPoint, origin);
    QFETCH(QRect, geom);
    QFETCH(qreal, dpr);
    QFETCH(QRect, expected);
    QCOMPARE(vexmira::map_to_monitor(rect, origin, geom, dpr), expected);
}

void DesktopGrabTest::native_rect_without_monitor_list_uses_the_screen() {
    // This system reports no physical monitor positions: the screen's own corner and ratio (1 on this
    // platform) decide, whatever the snapshot's ratio.
    QVERIFY(!has_monitor_origins());
    QVERIFY(monitors().isEmpty());
    QCOMPARE(native_rect(QRect(1, 1, 3, 3), 1.5), QRect(1, 1, 3, 3));
    QCOMPARE(native_rect(QRect(-40, 7, 30, 20), 1.0), QRect(-40, 7, 30, 20));
    QCOMPARE(vexmira::monitor_origin(QStringLiteral("anything"), QRect(0, 0, 10, 10), 1.0), std::nullopt);
}

void DesktopGrabTest::monitor_origin_data() {
    using Records = QList<MonitorRecord>;
    QTest::addColumn<Records>("records");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geom");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<std::optional<QPoint>>("expected");
    const Records two = {{QStringLiteral("\\\\.\\DISPLAY1"), 0, 0, 1920, 1080},
                         {QStringLiteral("\\\\.\\DISPLAY2"), 1920, -200, 3840, 2160}};
    // The name wins even when the geometry says otherwise.
    QTest::newRow("by name") << two << QStringLiteral("\\\\.\\DISPLAY2") << QRect(0, 0, 1920, 1080) << 1.0
                             << std::optional<QPoint>(QPoint(1920, -200));
    // Unknown name: the estimate (1920, -199.5, 3840 x 2160) is nearest to the second monitor.
    QTest::newRow("nearest estimate")
        << two << QStringLiteral("Generic PnP Monitor") << QRect(1280, -133, 2560, 1440) << 1.5
        << std::optional<QPoint>(QPoint(1920, -200));
    QTest::newRow("nearest estimate, first")
        << two << QString() << QRect(0, 0, 1280, 720) << 1.5 << std::optional<QPoint>(QPoint(0, 0));
    // Two records at the same distance from the estimate: the earlier one.
    const Records tie = {{QStringLiteral("A"), 100, 0, 100, 100}, {QStringLiteral("B"), -100, 0, 100, 100}};
    QTest::newRow("tie, earlier wins") << tie << QStringLiteral("C") << QRect(0, 0, 100, 100) << 1.0
                                       << std::optional<QPoint>(QPoint(100, 0));
    const Records tie_reversed = {tie[1], tie[0]};
    QTest::newRow("tie, earlier wins, reversed")
        << tie_reversed << QStringLiteral("C") << QRect(0, 0, 100, 100) << 1.0
        << std::optional<QPoint>(QPoint(-100, 0));
    QTest::newRow("no records") << Records() << QStringLiteral("A") << QRect(0, 0, 100, 100) << 1.0
                                << std::optional<QPoint>();
}

void DesktopGrabTest::monitor_origin() {
    using Records = QList<MonitorRecord>;
    QFETCH(Records, records);
    QFETCH(QString, name);
    QFETCH(QRect, geom);
    QFETCH(qreal, dpr);
    QFETCH(std::optional<QPoint>, expected);
    QCOMPARE(pick_monitor_origin(records, name, geom, dpr), expected);
}

QTEST_MAIN(DesktopGrabTest)
#include "desktop_grab_test.moc"
