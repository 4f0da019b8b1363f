// The pieces of the desktop portal's picture that need no session: the request path a handle token
// predicts, the snapshot made of the portal's one picture, and where each screen lies in it.
#include "capture/portal_grabber.h"
#include "core/portal_request.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace vexmira;

// Each slot ending in `_data` fills a table, and Qt Test then runs the slot of the same name once
// per row. A column's type and name must match the `QFETCH` that reads it, or the row fails at run
// time rather than at compile time.
class DesktopGrabberTest : public QObject {
    Q_OBJECT
private slots:
    void request_path_data();
    void request_path();
    void snapshot_from_picture_data();
    void snapshot_from_picture();
    void transparent_picture_is_shown_over_black();
    void screen_rects_data();
    void screen_rects();
};

void DesktopGrabberTest::request_path_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("path");
    // The sender loses its leading colon and its dot becomes an underscore, so `:1.42` gives the
    // path element `1_42`; the token follows unchanged.
    QTest::newRow("unique name") << ":1.42" << "vexmira_7_1" << "/org/freedesktop/portal/desktop/request/1_42/vexmira_7_1";
    QTest::newRow("longer name") << ":12.345" << "t" << "/org/freedesktop/portal/desktop/request/12_345/t";
}

void DesktopGrabberTest::request_path() {
    QFETCH(QString, sender);
    QFETCH(QString, token);
    QFETCH(QString, path);
    QCOMPARE(portal_request_path(sender, token), path);
}

void DesktopGrabberTest::snapshot_from_picture_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("virt");
    // The expected ratio is the picture's width over the layout's: 1920 / 1280 = 1.5. In the last
    // row 2000 / 1000 = 2 sets the ratio, and the height has to follow it, 500 x 2 = 1000, though
    // the picture has 500 rows.
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QSize>("size");
    QTest::newRow("scale 1") << QSize(1920, 1080) << QRect(0, 0, 1920, 1080) << 1.0 << QSize(1920, 1080);
    QTest::newRow("mixed 1 and 2, picture at 2") << QSize(3840, 1440) << QRect(0, 0, 1920, 720) << 2.0
                                                 << QSize(3840, 1440);
    QTest::newRow("fractional 1.5") << QSize(1920, 1080) << QRect(0, 0, 1280, 720) << 1.5 << QSize(1920, 1080);
    // The negative origin has no part in the ratio, 2560 / 2560 = 1, but must come back unchanged
    // in `virt`.
    QTest::newRow("negative origin") << QSize(2560, 1024) << QRect(-1280, -200, 2560, 1024) << 1.0
                                     << QSize(2560, 1024);
    // A picture of another shape is stretched over the layout.
    QTest::newRow("other shape") << QSize(2000, 500) << QRect(0, 0, 1000, 500) << 2.0 << QSize(2000, 1000);
}

void DesktopGrabberTest::snapshot_from_picture() {
    QFETCH(QSize, picture);
    QFETCH(QRect, virt);
    QFETCH(qreal, dpr);
    QFETCH(QSize, size);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::green);
    // The namespace is spelled out because the slot has the same name and would hide the free
    // function here.
    const DesktopSnapshot snap = vexmira::snapshot_from_picture(image, virt);
    QCOMPARE(snap.virt, virt);
    QCOMPARE(snap.image.devicePixelRatio(), dpr);
    QCOMPARE(snap.image.size(), size);
    // The last pixel shows that a stretched picture fills its new size down to the far corner.
    QCOMPARE(snap.image.toImage().pixelColor(size.width() - 1, size.height() - 1), QColor(Qt::green));
}

void DesktopGrabberTest::transparent_picture_is_shown_over_black() {
    // Half-transparent white, as a compositor's bar may leave it in the picture.
    QImage picture(QSize(4, 2), QImage::Format_ARGB32);
    picture.fill(QColor(255, 255, 255, 128));
    const QImage shown = vexmira::snapshot_from_picture(picture, QRect(0, 0, 4, 2)).image.toImage();
    QVERIFY(!shown.hasAlphaChannel());
    // White at alpha 128 over black is 255 x 128 / 255 = 128 in each channel.
    QCOMPARE(shown.pixelColor(0, 0), QColor(128, 128, 128));
}

void DesktopGrabberTest::screen_rects_data() {
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("virt");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QList<QRect>>("rects");
    QTest::newRow("scales 1 and 2 at 2")
        << QList<QRect>{QRect(0, 0, 1280, 720), QRect(1280, 0, 640, 360)} << QRect(0, 0, 1920, 720) << 2.0
        << QList<QRect>{QRect(0, 0, 2560, 1440), QRect(2560, 0, 1280, 720)};
    // 1280x720 pixels at 1.5 is 853x480 logical (rounded by the compositor); the picture is at 2.
    QTest::newRow("scales 1 and 1.5 at 2")
        << QList<QRect>{QRect(0, 0, 1280, 720), QRect(1280, 0, 853, 480)} << QRect(0, 0, 2133, 720) << 2.0
        << QList<QRect>{QRect(0, 0, 2560, 1440), QRect(2560, 0, 1706, 960)};
    // At 1.5 the products round to the even neighbour: 853 x 1.5 = 1279.5 -> 1280, 1280 x 1.5 = 1920.
    QTest::newRow("fractional picture ratio")
        << QList<QRect>{QRect(0, 0, 1280, 720), QRect(1280, 0, 853, 480)} << QRect(0, 0, 2133, 720) << 1.5
        << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};
    // Positions count from the layout's corner, not from the primary screen: 0 - (-1280) = 1280
    // and 0 - (-200) = 200, while the left screen lands on 0,0.
    QTest::newRow("left of the primary")
        << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(-1280, -200, 1280, 1024)} << QRect(-1280, -200, 3200, 1280)
        << 1.0 << QList<QRect>{QRect(1280, 200, 1920, 1080), QRect(0, 0, 1280, 1024)};
}

void DesktopGrabberTest::screen_rects() {
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, virt);
    QFETCH(qreal, dpr);
    QFETCH(QList<QRect>, rects);
    // The result is compared as a list, so the rectangles must come in the order of the screens
    // passed in.
    QCOMPARE(screen_rects_in_picture(screens, virt, dpr), rects);
}

// The snapshots hold pixmaps, which need a running GUI application; this macro creates one before
// the slots run.
QTEST_MAIN(DesktopGrabberTest)
#include "desktop_grabber_test.moc"
