// The real binary on a real X display with a tray host: the icon docks in the tray and shows the glass,
// and --quit ends the instance cleanly.
#include "build_paths.h"
#include "tray_host.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using vexmira::test::docked_icon;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));

} // namespace

class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void icon_docks_and_quit_ends_cleanly();
};

void TrayTest::icon_docks_and_quit_ends_cleanly() {
    QProcess instance;
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, {});
    QRect icon;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && (icon = docked_icon()).isEmpty())
        QTest::qWait(100);
    QVERIFY2(!icon.isEmpty(), "the tray icon never docked in the tray host");
    QVERIFY(icon.width() >= 16 && icon.height() >= 16);

    // The docked icon shows the glass: its ring blue is somewhere in the icon's pixels.
    QTest::qWait(500);
    const QString shot = QDir::temp().filePath("tray.png");
    QProcess::execute(
        "import",
        {"-window", "root", "-crop",
         QStringLiteral("%1x%2+%3+%4").arg(icon.width()).arg(icon.height()).arg(icon.x()).arg(icon.y()),
         shot});
    const QImage img(shot);
    QVERIFY(!img.isNull());
    bool blue = false;
    for (int y = 0; y < img.height() && !blue; ++y)
        for (int x = 0; x < img.width() && !blue; ++x) {
            const QColor c = img.pixelColor(x, y);
            blue = c.blue() > 180 && c.red() < 120;
        }
    QVERIFY2(blue, "no glass in the docked icon");

    QCOMPARE(QProcess::execute(BINARY, {"--quit"}), 0);
    QVERIFY(instance.waitForFinished(20000));
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TrayTest)
#include "tray_test.moc"
