// The overlay as one full-screen window per screen (as under Wayland), on the offscreen platform with
// two screens of different sizes side by side (screens_two.json): each window shows its screen's part
// of the snapshot, a drag started on one screen may end on the other (the compositor keeps sending the
// pointer to the window where the button went down, in that window's coordinates), and the size label
// stays on the screen of the selection's corner.
#include "capture/region_selector.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace vexmira;

namespace {

// A snapshot of 960x480 logical pixels at ratio 2: the left 640 columns red, the rest blue.
QPixmap two_colour_snapshot() {
    QPixmap pm(QSize(960, 480) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::blue);
    QPainter p(&pm);
    p.fillRect(QRect(0, 0, 640, 480), Qt::red);
    return pm;
}

struct Overlay {
    QPointer<RegionSelector> w;
    std::unique_ptr<QSignalSpy> selected, cancelled;

    Overlay() : w(new RegionSelector(QPixmap(), QRect(), QString())) {
        w->set_per_screen(true);
        w->restart(two_colour_snapshot(), QRect(0, 0, 960, 480), QStringLiteral("Drag to capture"));
        selected = std::make_unique<QSignalSpy>(w.data(), &RegionSelector::selected);
        cancelled = std::make_unique<QSignalSpy>(w.data(), &RegionSelector::cancelled);
        w->start();
        for (const auto &[window, part] : w->windows())
            QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    ~Overlay() { delete w.data(); }
    QWidget *window(int i) const { return w->windows().at(i).first; }
};

} // namespace

class PerScreenTest : public QObject {
    Q_OBJECT
private slots:
    void one_window_per_screen();
    void each_window_paints_its_part();
    void drag_across_screens_data();
    void drag_across_screens();
    void label_stays_on_the_corner_screen();
    void escape_on_any_screen_cancels_all();
};

void PerScreenTest::one_window_per_screen() {
    Overlay o;
    const auto windows = o.w->windows();
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows[0].second, QRect(0, 0, 640, 480));
    QCOMPARE(windows[1].second, QRect(640, 0, 320, 240));
    QCOMPARE(windows[0].first->geometry(), QRect(0, 0, 640, 480));
    QCOMPARE(windows[1].first->geometry(), QRect(640, 0, 320, 240));
    QCOMPARE(windows[1].first->screen()->geometry(), QRect(640, 0, 320, 240));
    QVERIFY(windows[0].first->isVisible());
    QVERIFY(windows[1].first->isVisible());
}

void PerScreenTest::each_window_paints_its_part() {
    Overlay o;
    // Away from the hint, the first screen shows the red part dimmed, the second the blue part dimmed.
    const QImage left = o.window(0)->grab().toImage();
    const QImage right = o.window(1)->grab().toImage();
    const QColor l = left.pixelColor(left.width() - 4, left.height() - 4);
    const QColor r = right.pixelColor(4, right.height() - 4);
    QVERIFY2(l.red() > 100 && l.blue() < 20, qPrintable(l.name()));
    QVERIFY2(r.blue() > 100 && r.red() < 20, qPrintable(r.name()));
}

void PerScreenTest::drag_across_screens_data() {
    QTest::addColumn<int>("press_window");
    QTest::addColumn<QPoint>("press");   // in the press window's coordinates
    QTest::addColumn<QPoint>("release"); // in the press window's coordinates, maybe outside it
    QTest::addColumn<QRect>("expected"); // overlay coordinates
    QTest::newRow("left to right") << 0 << QPoint(600, 100) << QPoint(700, 200) << QRect(600, 100, 101, 101);
    QTest::newRow("right to left") << 1 << QPoint(10, 10) << QPoint(-100, 50) << QRect(540, 10, 111, 41);
    QTest::newRow("within the right") << 1 << QPoint(10, 10) << QPoint(109, 59) << QRect(650, 10, 100, 50);
}

void PerScreenTest::drag_across_screens() {
    QFETCH(int, press_window);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(QRect, expected);
    Overlay o;
    QWidget *w = o.window(press_window);
    QTest::mousePress(w, Qt::LeftButton, {}, press);
    QTest::mouseMove(w, release);
    QCOMPARE(o.w->selection().value_or(QRect()), expected);
    // Both windows show the selection's outline where it crosses them.
    if (expected.left() < 640 && expected.right() >= 640) {
        const QImage right = o.window(1)->grab().toImage();
        QCOMPARE(right.pixelColor(expected.right() - 640, expected.top() + 20), ACCENT);
        const QImage left = o.window(0)->grab().toImage();
        QCOMPARE(left.pixelColor(expected.left(), expected.top() + 20), ACCENT);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, release);
    QCOMPARE(o.selected->count(), 1);
    QCOMPARE(o.selected->at(0).at(0).toRect(), expected);
    QVERIFY(!o.window(0)->isVisible());
    QVERIFY(!o.window(1)->isVisible());
}

void PerScreenTest::label_stays_on_the_corner_screen() {
    Overlay o;
    // The selection ends on the last row of the second screen, which is half as high as the overlay.
    QTest::mousePress(o.window(1), Qt::LeftButton, {}, QPoint(20, 100));
    QTest::mouseMove(o.window(1), QPoint(200, 239));
    const QRect label = o.w->label_rect();
    QVERIFY2(label.bottom() <= 239 - 4, qPrintable(QString::number(label.bottom())));
    QVERIFY(QRect(640, 0, 320, 240).contains(label));
}

void PerScreenTest::escape_on_any_screen_cancels_all() {
    Overlay o;
    QTest::keyClick(o.window(1), Qt::Key_Escape);
    QCOMPARE(o.cancelled->count(), 1);
    QCOMPARE(o.selected->count(), 0);
    QVERIFY(!o.window(0)->isVisible());
    QVERIFY(!o.window(1)->isVisible());
}

QTEST_MAIN(PerScreenTest)
#include "per_screen_test.moc"
