// The still picture through the real desktop portal of a headless Wayland session (scripts/with-wayland
// with the grim stand-in of stand-ins/ on the portal back-end's PATH): the picture is the screens'
// layout, pixel for pixel what grim reads back, and the portal's file is gone afterwards; a refusal, a
// file that is no picture and a portal that does not answer in time each give their balloon and no
// picture (and the late answer's file is removed); a session without the portal says so.
#include "capture/portal_grabber.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <optional>

using namespace vexmira;
using vexmira::test::last_portal_file;
using vexmira::test::set_grim_mode;

namespace {

std::optional<GrabResult> grab(PortalGrabber &grabber, int wait_ms = 20000) {
    std::optional<GrabResult> got;
    grabber.grab([&got](const GrabResult &r) { got = r; });
    (void)QTest::qWaitFor([&got] { return got.has_value(); }, wait_ms);
    return got;
}

// The whole layout as grim reads it back.
QImage grim_picture() {
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-")});
    if (!grim.waitForFinished(20000) || grim.exitCode() != 0)
        return {};
    return opaque_picture(QImage::fromData(grim.readAllStandardOutput())).convertToFormat(QImage::Format_RGB32);
}

QList<QRect> screen_geometries() {
    QList<QRect> list;
    for (QScreen *s : QGuiApplication::screens())
        list.append(s->geometry());
    return list;
}

// How many calls the grim stand-in has finished.
qsizetype noted_done() {
    QFile f(QDir::home().filePath(QStringLiteral("grim-done")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

} // namespace

class PortalTest : public QObject {
    Q_OBJECT
private slots:
    void grab_matches_the_screen();
    void failures_data();
    void failures();
    void without_portal();
};

void PortalTest::grab_matches_the_screen() {
    set_grim_mode(QString());
    PortalGrabber grabber(QDBusConnection::sessionBus());
    std::optional<bool> there;
    grabber.check([&there](bool available) { there = available; });
    QTRY_VERIFY_WITH_TIMEOUT(there.has_value(), 20000);
    QVERIFY(*there);

    // The session's outputs: 1280x720 pixels at scale 1, and beside it 1280x720 pixels at scale 2.
    QCOMPARE(screen_geometries(), (QList<QRect>{QRect(0, 0, 1280, 720), QRect(1280, 0, 640, 360)}));

    const std::optional<GrabResult> got = grab(grabber);
    QVERIFY(got);
    QVERIFY2(got->snapshot, qPrintable(got->title + ": " + got->message));
    const DesktopSnapshot &snap = *got->snapshot;
    QCOMPARE(snap.virt, QRect(0, 0, 1920, 720));
    QCOMPARE(snap.image.devicePixelRatio(), 2.0);
    QCOMPARE(snap.image.size(), QSize(3840, 1440));
    QCOMPARE(screen_rects_in_picture(screen_geometries(), snap.virt, snap.image.devicePixelRatio()),
             (QList<QRect>{QRect(0, 0, 2560, 1440), QRect(2560, 0, 1280, 720)}));

    const QImage screen = grim_picture();
    QCOMPARE(screen.size(), snap.image.size());
    QVERIFY(snap.image.toImage().convertToFormat(QImage::Format_RGB32) == screen);

    const QString file = last_portal_file();
    QVERIFY(!file.isEmpty());
    QVERIFY2(!QFile::exists(file), qPrintable(file + " is still there"));
}

void PortalTest::failures_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << "fail" << 10000 << "The desktop refused the screenshot.";
    QTest::newRow("no picture") << "garbage" << 10000
                                << "The picture from the desktop's screenshot service could not be read";
    // Last: the back-end stays busy with the slow request for a while.
    QTest::newRow("no answer in time") << "slow" << 1000
                                       << "The desktop's screenshot service did not answer within 1 seconds.";
}

void PortalTest::failures() {
    QFETCH(QString, mode);
    QFETCH(int, timeout_ms);
    QFETCH(QString, message);
    set_grim_mode(mode);
    const QString before = last_portal_file();
    const qsizetype done_before = noted_done();
    PortalGrabber grabber(QDBusConnection::sessionBus(), timeout_ms);
    const std::optional<GrabResult> got = grab(grabber);
    QVERIFY(got);
    QVERIFY(!got->snapshot);
    QCOMPARE(got->title, QString("Screenshot failed"));
    QVERIFY2(got->message.startsWith(message), qPrintable(got->message));
    if (mode == QLatin1String("slow")) {
        // The answer comes after the grab gave up: the picture it names is removed all the same.
        QTRY_VERIFY_WITH_TIMEOUT(noted_done() > done_before, 20000);
        const QString file = last_portal_file();
        QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(file), qPrintable(file + " was left behind"), 10000);
    }
    if (mode == QLatin1String("garbage")) {
        const QString file = last_portal_file();
        QVERIFY(file != before || !file.isEmpty());
        QVERIFY2(!QFile::exists(file), qPrintable(file + " is still there"));
    }
}

void PortalTest::without_portal() {
    PortalGrabber grabber(QDBusConnection::sessionBus());
    std::optional<bool> there;
    grabber.check([&there](bool available) { there = available; });
    QTRY_VERIFY_WITH_TIMEOUT(there.has_value(), 20000);
    QVERIFY(!*there);
    QCOMPARE(grabber.known_available(), std::optional<bool>(false));
    const std::optional<GrabResult> got = grab(grabber);
    QVERIFY(got);
    QVERIFY(!got->snapshot);
    QCOMPARE(got->title, QString("X11 session required"));
}

QTEST_MAIN(PortalTest)
#include "portal_test.moc"
