// The application icon drawn by the painter, the PNG theme export and the Windows icon file.
#include "build_paths.h"
#include "look/ico_writer.h"
#include "look/icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace vexmira;

namespace {

const QString EXPORTER = vexmira::test::build_file(QStringLiteral("tools/icon-export/vexmira-icon-export"));

double dist(int x, int y, double cx, double cy) {
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy);
}

// Distance from a pixel centre to the handle's axis, (40,40)-(57,57) in design units.
double handle_dist(int x, int y, double scale) {
    const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
    double t = ((px - 40) * 17 + (py - 40) * 17) / (2 * 17.0 * 17.0);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (40 + 17 * t), py - (40 + 17 * t)) * scale;
}

} // namespace

class IconsTest : public QObject {
    Q_OBJECT
private slots:
    void outside_glass_and_handle_is_transparent_data();
    void outside_glass_and_handle_is_transparent();
    void lens_colour_changes_only_the_fill();
    void small_size_is_the_same_picture();
    void export_command_writes_the_theme();
    void export_command_reports_an_unwritable_folder();
    void ico_holds_nine_sizes();
};

void IconsTest::outside_glass_and_handle_is_transparent_data() {
    QTest::addColumn<int>("size");
    for (int n : {16, 64, 256})
        QTest::addRow("%d", n) << n;
}

void IconsTest::outside_glass_and_handle_is_transparent() {
    QFETCH(int, size);
    const QImage img = draw_magnifier(size).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(size, size));
    const double s = size / 64.0;
    int checked = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Ring: radius 19 with a 6-unit pen; handle: 11 units wide with round ends. One pixel of
            // margin for antialiasing.
            const bool near_lens = dist(x, y, 25 * s, 25 * s) <= (19 + 3) * s + 1;
            const bool near_handle = handle_dist(x, y, s) <= 5.5 * s + 1;
            if (near_lens || near_handle)
                continue;
            ++checked;
            QVERIFY2(qAlpha(img.pixel(x, y)) == 0, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    QVERIFY(checked > size * size / 4);
}

void IconsTest::lens_colour_changes_only_the_fill() {
    const QImage plain = draw_magnifier(64).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage red = draw_magnifier(64, QColor("#e53935")).toImage().convertToFormat(QImage::Format_ARGB32);
    // The centre of the glass is pure fill.
    const QColor c_red = red.pixelColor(25, 25);
    QCOMPARE(c_red, QColor(0xe5, 0x39, 0x35, 255));
    const QColor c_plain = plain.pixelColor(25, 25);
    QVERIFY(std::abs(c_plain.alpha() - 220) <= 1);
    QVERIFY(std::abs(c_plain.red() - 179) <= 2 && std::abs(c_plain.green() - 229) <= 2 &&
            std::abs(c_plain.blue() - 252) <= 2);
    // Outside the inner edge of the ring (radius 16) nothing changes: ring, handle, background.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (dist(x, y, 25, 25) > 17)
                QVERIFY2(plain.pixel(x, y) == red.pixel(x, y),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

void IconsTest::small_size_is_the_same_picture() {
    // 16 px is the 64 px drawing at a quarter of the scale: compare with the big one shrunk.
    const QImage small = draw_magnifier(16).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shrunk = draw_magnifier(64)
                              .toImage()
                              .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    double diff = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            diff += std::abs(qAlpha(small.pixel(x, y)) - qAlpha(shrunk.pixel(x, y)));
    QVERIFY2(diff / 256 < 20, qPrintable(QString::number(diff / 256)));
}

void IconsTest::export_command_writes_the_theme() {
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(EXPORTER, {});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    for (int n : SIZES) {
        const QImage img(dir.filePath(QStringLiteral("icons/%1x%1/apps/vexmira.png").arg(n)));
        QVERIFY2(!img.isNull(), qPrintable(QString::number(n)));
        QCOMPARE(img.size(), QSize(n, n));
        QVERIFY(img.hasAlphaChannel());
    }
}

void IconsTest::export_command_reports_an_unwritable_folder() {
    QTemporaryDir dir;
    // A plain file where the 16x16 folder should be: nothing can be written below it.
    QFile blocker(dir.filePath("out/16x16"));
    QDir().mkpath(dir.filePath("out"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess p;
    p.start(EXPORTER, {dir.filePath("out")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()).trimmed(),
             QStringLiteral("failed to write ") + dir.filePath("out/16x16/apps") + "/vexmira.png");
}

void IconsTest::ico_holds_nine_sizes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("vexmira.ico");
    QProcess p;
    p.start(EXPORTER, {"--ico", path});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QList<QSize> expected;
    for (int n : ICO_SIZES)
        expected.append(QSize(n, n));
    QCOMPARE(read_ico_sizes(path), expected);
    // A truncated file is not an icon file.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(f.size() / 2));
    f.close();
    QVERIFY(read_ico_sizes(path).isEmpty());
}

QTEST_MAIN(IconsTest)
#include "icons_test.moc"
