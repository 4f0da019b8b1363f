// The capture pieces on a real X server (Xvfb): the grab reads what is on the screen, the overlay
// follows the real pointer and keyboard, and the recording frame lets clicks through. Screenshots of
// the overlay and the frame are left in <build>/capture-shots for a look.
#include "build_paths.h"
#include "capture/desktop_grab.h"
#include "capture/recording_frame.h"
#include "capture/region_selector.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace vexmira;

namespace {

void xdotool(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
}

// Lets the X server and our painting settle.
void settle(int ms = 150) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

QString shot_path(const QString &name) {
    const QString dir = vexmira::test::build_file(QStringLiteral("capture-shots"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QPixmap coded(QSize size) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, 60 + (x * 7 + y * 3) % 190));
    return QPixmap::fromImage(img);
}

// A plain window that counts the mouse presses it gets.
class Target : public QWidget {
public:
    Target() : QWidget(nullptr, Qt::FramelessWindowHint) {
        edit = new QLineEdit(this);
        edit->setGeometry(10, 10, 200, 30);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
        setPalette(pal);
    }
    QList<QPoint> presses;
    QLineEdit *edit;

protected:
    void mousePressEvent(QMouseEvent *e) override { presses.append(e->position().toPoint()); }
};

} // namespace

class X11Test : public QObject {
    Q_OBJECT
private slots:
    void grab_reads_the_screen();
    void overlay_follows_real_pointer();
    void overlay_takes_escape_from_keyboard();
    void frame_lets_clicks_through_and_takes_no_focus();
};

void X11Test::grab_reads_the_screen() {
    const QRect geometry(100, 80, 300, 200);
    const QPixmap picture = coded(geometry.size());
    QLabel window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setPixmap(picture);
    window.setGeometry(geometry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();

    const DesktopSnapshot snap = grab_virtual_desktop();
    QCOMPARE(snap.virt, QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(snap.image.size(), snap.virt.size());
    const QImage img = snap.image.toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(img.copy(geometry) == picture.toImage().convertToFormat(QImage::Format_RGB32));
}

void X11Test::overlay_follows_real_pointer() {
    // A light desktop with some text, so the screenshots show the dimming.
    QLabel wallpaper(QStringLiteral("Quarterly report — draft\n\nRevenue grew 12 % over the last quarter."),
                     nullptr, Qt::FramelessWindowHint);
    wallpaper.setAlignment(Qt::AlignCenter);
    wallpaper.setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #f4f7fb, "
                       "stop:1 #c9d6e6); color: #223; font-size: 28px;"));
    wallpaper.setGeometry(QGuiApplication::primaryScreen()->geometry());
    wallpaper.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wallpaper));
    Target below;
    below.setGeometry(200, 150, 600, 400);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    settle();

    const DesktopSnapshot snap = grab_virtual_desktop();
    QPointer<RegionSelector> w = new RegionSelector(
        snap.image, snap.virt, QStringLiteral("Drag to select the area to capture. Esc cancels."));
    QSignalSpy selected(w.data(), &RegionSelector::selected);
    QSignalSpy cancelled(w.data(), &RegionSelector::cancelled);
    w->start();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->geometry(), snap.virt);
    settle();
    const QImage idle = grab_virtual_desktop().image.toImage();
    QVERIFY(idle.save(shot_path("overlay-idle.png")));

    xdotool({"mousemove", "400", "300", "mousedown", "1"});
    xdotool({"mousemove", "550", "400"});
    xdotool({"mousemove", "1039", "779"});
    settle();
    QCOMPARE(w->selection(), QRect(400, 300, 640, 480));
    const QImage during = grab_virtual_desktop().image.toImage();
    during.save(shot_path("overlay-drag.png"));
    const QImage before = snap.image.toImage();
    // Inside the selection the desktop shows undimmed; outside it is darkened; the outline is there.
    QCOMPARE(during.pixel(700, 350), before.pixel(700, 350));
    QVERIFY(qGray(during.pixel(250, 200)) < qGray(before.pixel(250, 200)));
    QCOMPARE(during.pixel(400, 500), ACCENT.rgb());
    QCOMPARE(during.pixel(1039, 500), ACCENT.rgb());

    // Shrinking the selection leaves nothing behind on screen: where the larger selection's inside, its
    // outline and its size label were, the overlay shows what it showed before the drag.
    xdotool({"mousemove", "799", "599"});
    settle();
    QCOMPARE(w->selection(), QRect(400, 300, 400, 300));
    const QImage shrunk = grab_virtual_desktop().image.toImage();
    shrunk.save(shot_path("overlay-shrunk.png"));
    for (const QPoint p : {QPoint(900, 700), QPoint(1039, 500), QPoint(700, 779), QPoint(1000, 795)})
        QCOMPARE(shrunk.pixel(p), idle.pixel(p));
    QCOMPARE(shrunk.pixel(799, 500), ACCENT.rgb());
    QCOMPARE(shrunk.pixel(700, 350), before.pixel(700, 350));

    xdotool({"mouseup", "1"});
    QTRY_COMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toRect(), QRect(400, 300, 400, 300));
    QCOMPARE(cancelled.count(), 0);
    QTRY_VERIFY(w.isNull());
}

void X11Test::overlay_takes_escape_from_keyboard() {
    const DesktopSnapshot snap = grab_virtual_desktop();
    QPointer<RegionSelector> w = new RegionSelector(snap.image, snap.virt, QStringLiteral("Drag to select"));
    QSignalSpy selected(w.data(), &RegionSelector::selected);
    QSignalSpy cancelled(w.data(), &RegionSelector::cancelled);
    w->start();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    settle();
    xdotool({"key", "Escape"});
    QTRY_COMPARE(cancelled.count(), 1);
    QTRY_VERIFY(w.isNull());
    QCOMPARE(selected.count(), 0);
}

void X11Test::frame_lets_clicks_through_and_takes_no_focus() {
    Target below;
    below.setGeometry(50, 50, 500, 350);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    below.activateWindow();
    below.edit->setFocus();
    QTRY_VERIFY(below.edit->hasFocus());

    const QRect region(100, 100, 200, 100);
    RecordingFrame frame(region);
    for (QWidget *bar : frame.parts())
        QVERIFY(QTest::qWaitForWindowExposed(bar));
    settle();
    // The frame took nothing from the window that had the keyboard.
    QVERIFY(below.edit->hasFocus());
    QCOMPARE(QGuiApplication::focusWindow(), below.windowHandle());

    const QImage img = grab_virtual_desktop().image.toImage();
    img.copy(QRect(30, 30, 540, 390)).save(shot_path("recording-frame.png"));
    const QRgb red = RECORD_RED.rgb();
    QCOMPARE(img.pixel(97, 97), red);
    QCOMPARE(img.pixel(302, 202), red);
    QCOMPARE(img.pixel(300, 150), red);
    // Not one pixel of the region itself is covered.
    for (int x = region.left(); x <= region.right(); ++x) {
        QVERIFY(img.pixel(x, region.top()) != red);
        QVERIFY(img.pixel(x, region.bottom()) != red);
    }
    for (int y = region.top(); y <= region.bottom(); ++y) {
        QVERIFY(img.pixel(region.left(), y) != red);
        QVERIFY(img.pixel(region.right(), y) != red);
    }

    // A click on the top bar and one on the right bar reach the window below.
    xdotool({"mousemove", "150", "98", "click", "1"});
    xdotool({"mousemove", "301", "150", "click", "1"});
    QTRY_COMPARE(below.presses.size(), 2);
    QCOMPARE(below.presses[0], QPoint(100, 48));
    QCOMPARE(below.presses[1], QPoint(251, 100));
    QVERIFY(below.edit->hasFocus());
}

QTEST_MAIN(X11Test)
#include "x11_test.moc"
