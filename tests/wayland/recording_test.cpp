// The screen recorder of a Wayland session against the real compositor, desktop portal, PipeWire and
// GStreamer of scripts/with-wayland: the file it writes (codec, pixel format, size, rate, length) and
// its picture beside grim's of the same region, the frame around the region, and the ways it fails.
// The screen the portal shares comes from the session ($WITH_WAYLAND_CAST; empty when it refuses).
#include "capture/recording_frame.h"
#include "recording/screencast_recorder.h"
#include "session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <cmath>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// A window that paints a fixed grey pattern with sharp edges (so a picture cut one pixel off its place
// differs clearly) and, while `running`, a counter that changes
// every frame, so the screen keeps sending pictures.
class CounterWindow : public QWidget {
public:
    CounterWindow() {
        setWindowTitle(QStringLiteral("counter"));
        connect(&tick, &QTimer::timeout, this, [this] {
            ++count;
            update();
        });
        tick.start(16);
    }
    void freeze() { tick.stop(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 16) {
            for (int x = 0; x < width(); x += 16)
                p.fillRect(x, y, 16, 16, QColor::fromHsv(0, 0, (x / 16 * 37 + y / 16 * 53) % 200 + 40));
        }
        p.fillRect(0, 0, 200, 60, Qt::black);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
        p.drawText(10, 45, QString::number(count));
    }

private:
    QTimer tick;
    int count = 0;
};

struct Probe {
    QString codec, pix_fmt, rate;
    int width = 0, height = 0;
    double duration = 0;
};

Probe ffprobe(const QString &path) {
    const Run r = run_program(QStringLiteral("ffprobe"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                               QStringLiteral("json"), QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                               path});
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    const QJsonObject video = root.value(QStringLiteral("streams")).toArray().first().toObject();
    return {video.value(QStringLiteral("codec_name")).toString(), video.value(QStringLiteral("pix_fmt")).toString(),
            video.value(QStringLiteral("avg_frame_rate")).toString(), video.value(QStringLiteral("width")).toInt(),
            video.value(QStringLiteral("height")).toInt(),
            root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble()};
}

// The last picture of a video.
QImage last_frame(const QString &video, const QString &png) {
    run_program(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                           QStringLiteral("-sseof"), QStringLiteral("-0.3"), QStringLiteral("-i"),
                                           video, QStringLiteral("-update"), QStringLiteral("1"), png});
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Peak signal-to-noise ratio of two pictures of one size, in dB.
double psnr(const QImage &a, const QImage &b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (int shift : {0, 8, 16}) {
                const double d = double((pa[x] >> shift) & 0xff) - double((pb[x] >> shift) & 0xff);
                sum += d * d;
            }
        }
    }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

QScreen *screen_named(const QString &name) {
    for (QScreen *s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

} // namespace

class WaylandRecordingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void records_the_region_of_the_shared_screen();
    void region_across_screens_is_refused();
    void missing_encoder_element();
    void ended_pipeline_leaves_no_file_data();
    void ended_pipeline_leaves_no_file();
    void refused_share();
    void without_portal();
    void cleanupTestCase() { qDeleteAll(windows); }

private:
    // Records `region` until stopped after `ms`; the recorder's outcome.
    struct Outcome {
        QString saved, failure;
        qint64 recorded_ms = 0;
    };
    Outcome record(const QRect &region, int ms, const std::function<void()> &before_stop = {},
                   ScreencastLimits limits = {});

    QTemporaryDir dir;
    QList<CounterWindow *> windows;
};

void WaylandRecordingTest::initTestCase() {
    QVERIFY(dir.isValid());
    // A counter window on each screen: the compositor opens a window on the focused output.
    for (QScreen *s : QGuiApplication::screens()) {
        QVERIFY(swaymsg(QStringLiteral("focus output ") + s->name()));
        auto *w = new CounterWindow;
        w->show();
        windows.append(w);
        QTRY_VERIFY_WITH_TIMEOUT(windows_of(QCoreApplication::applicationPid()).size() == windows.size(), 10000);
    }
}

WaylandRecordingTest::Outcome WaylandRecordingTest::record(const QRect &region, int ms,
                                                           const std::function<void()> &before_stop,
                                                           ScreencastLimits limits) {
    ScreencastRecorder recorder(QDBusConnection::sessionBus(), nullptr, limits);
    QSignalSpy saved(&recorder, &RegionRecorder::finished);
    QSignalSpy failed(&recorder, &RegionRecorder::failed);
    QSignalSpy first(&recorder, &ScreencastRecorder::first_frame);
    const QString path = dir.filePath(QStringLiteral("rec-%1.mp4").arg(QDateTime::currentMSecsSinceEpoch()));
    Outcome outcome;
    if (recorder.record(region, region, path)) {
        // Recording runs from the first picture; a failure may come before it.
        QElapsedTimer starting;
        starting.start();
        while (first.isEmpty() && failed.isEmpty() && starting.elapsed() < 15000)
            QTest::qWait(10);
        if (!first.isEmpty() && failed.isEmpty() && recorder.active()) {
            QElapsedTimer clock;
            clock.start();
            QTest::qWait(ms);
            if (before_stop)
                before_stop();
            outcome.recorded_ms = clock.elapsed();
            recorder.stop();
        }
        QElapsedTimer waited;
        waited.start();
        while (saved.isEmpty() && failed.isEmpty() && waited.elapsed() < 15000)
            QTest::qWait(20);
    }
    if (!saved.isEmpty())
        outcome.saved = saved.first().first().toString();
    if (!failed.isEmpty())
        outcome.failure = failed.first().first().toString();
    if (recorder.active() || saved.size() + failed.size() != 1)
        outcome.failure += QStringLiteral(" [no single outcome]");
    // A failure leaves nothing behind.
    if (!outcome.failure.isEmpty() && QFile::exists(path))
        outcome.failure += QStringLiteral(" [and left a file]");
    return outcome;
}

void WaylandRecordingTest::records_the_region_of_the_shared_screen() {
    QScreen *screen = screen_named(qEnvironmentVariable("WITH_WAYLAND_CAST"));
    QVERIFY(screen);
    const QRect g = screen->geometry();
    // Odd sizes: the file has the next smaller even ones.
    const QRect region(g.x() + g.width() / 4 + 1, g.y() + g.height() / 4 + 3, g.width() / 2 + 1, g.height() / 2 + 1);
    const qreal dpr = screen->devicePixelRatio();
    const QSize expected(int(std::lround(region.width() * dpr)) & ~1, int(std::lround(region.height() * dpr)) & ~1);

    // The red frame goes around the region while it is recorded, as in the program, where the region
    // was just chosen on its screen's overlay, so that screen has the focus and the frame opens there.
    QVERIFY(swaymsg(QStringLiteral("focus output ") + screen->name()));
    RecordingFrame frame(region);
    QImage during, after;
    const Outcome outcome = record(region, 2000, [&] {
        during = grim(region.adjusted(-3, -3, 3, 3));
        // The screen settles, so the last picture of the video is the one grim sees.
        for (CounterWindow *w : windows)
            w->freeze();
        QTest::qWait(500);
        after = grim(region);
    });
    frame.close();
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    QVERIFY(!outcome.saved.isEmpty());

    const Probe probe = ffprobe(outcome.saved);
    QCOMPARE(probe.codec, QStringLiteral("h264"));
    QCOMPARE(probe.pix_fmt, QStringLiteral("yuv420p"));
    QCOMPARE(QSize(probe.width, probe.height), expected);
    QCOMPARE(probe.rate, QStringLiteral("30/1"));
    const double recorded = outcome.recorded_ms / 1000.0;
    QVERIFY2(std::abs(probe.duration - recorded) <= 0.1 * recorded,
             qPrintable(QStringLiteral("duration %1 s, recorded %2 s").arg(probe.duration).arg(recorded)));

    // The frame was on screen just outside the region, and none of it is in the video.
    QVERIFY(!during.isNull());
    const QColor red = during.pixelColor(int(1 * during.width() / (region.width() + 6.0)), during.height() / 2);
    QVERIFY2(red.red() > 180 && red.green() < 80 && red.blue() < 80, qPrintable(red.name()));
    QImage last = last_frame(outcome.saved, dir.filePath(QStringLiteral("last.png")));
    QCOMPARE(last.size(), expected);
    // grim reads the region at its screen's scale, as the stream shows it.
    QCOMPARE(after.size(), QSize(int(std::lround(region.width() * dpr)), int(std::lround(region.height() * dpr))));
    const QImage seen = after.copy(QRect(QPoint(0, 0), expected));
    const double db = psnr(last, seen);
    QVERIFY2(db > 35, qPrintable(QStringLiteral("PSNR %1 dB").arg(db)));
    for (CounterWindow *w : windows)
        w->update();
}

void WaylandRecordingTest::region_across_screens_is_refused() {
    const QList<QScreen *> screens = QGuiApplication::screens();
    QVERIFY(screens.size() >= 2);
    const QRect a = screens[0]->geometry();
    const QRect across(a.right() - 50, a.top() + 50, 100, 100);
    const Outcome outcome = record(across, 0);
    QVERIFY(outcome.saved.isEmpty());
    QCOMPARE(outcome.failure, QStringLiteral("Under Wayland a recording stays on one screen: choose a region that "
                                             "does not cross the edge between screens."));
}

void WaylandRecordingTest::missing_encoder_element() {
    // GStreamer as on a machine without the plugin that holds the H.264 encoder: a plugin folder of
    // everything else, and a registry of its own.
    QTemporaryDir plugins;
    const QString system = QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
    for (const QString &name : QDir(system).entryList({QStringLiteral("*.so")}, QDir::Files)) {
        if (name != QLatin1String("libgstx264.so"))
            QVERIFY(QFile::link(system + QLatin1Char('/') + name, plugins.filePath(name)));
    }
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", QFile::encodeName(plugins.path()));
    qputenv("GST_REGISTRY_1_0", QFile::encodeName(plugins.filePath(QStringLiteral("registry.bin"))));
    QScreen *screen = screen_named(qEnvironmentVariable("WITH_WAYLAND_CAST"));
    QVERIFY(screen);
    const Outcome outcome = record(screen->geometry().adjusted(100, 100, -100, -100), 500);
    qunsetenv("GST_PLUGIN_SYSTEM_PATH_1_0");
    qunsetenv("GST_REGISTRY_1_0");
    QVERIFY(outcome.saved.isEmpty());
    QCOMPARE(outcome.failure,
             QStringLiteral("The GStreamer element \"x264enc\" is missing. See User Manual, section 8."));
}

void WaylandRecordingTest::ended_pipeline_leaves_no_file_data() {
    QTest::addColumn<int>("first_frame_ms");
    QTest::addColumn<int>("stop_ms");
    QTest::addColumn<QString>("message");
    // GStreamer needs far longer than a millisecond to start, and to finish a file after the stop.
    QTest::newRow("no picture in time") << 1 << 6000
                                        << "No picture came from the shared screen within 0.001 seconds, so nothing "
                                           "was recorded.";
    QTest::newRow("file not finished in time")
        << 5000 << 1 << "GStreamer did not finish the file within 0.001 seconds, so it was not kept.";
}

void WaylandRecordingTest::ended_pipeline_leaves_no_file() {
    QFETCH(int, first_frame_ms);
    QFETCH(int, stop_ms);
    QFETCH(QString, message);
    ScreencastLimits limits;
    limits.first_frame_timeout_ms = first_frame_ms;
    limits.stop_timeout_ms = stop_ms;
    QScreen *screen = screen_named(qEnvironmentVariable("WITH_WAYLAND_CAST"));
    QVERIFY(screen);
    const Outcome outcome = record(screen->geometry().adjusted(100, 100, -100, -100), 1000, {}, limits);
    QVERIFY(outcome.saved.isEmpty());
    QCOMPARE(outcome.failure, message);
}

void WaylandRecordingTest::refused_share() {
    const Outcome outcome = record(QGuiApplication::primaryScreen()->geometry().adjusted(100, 100, -100, -100), 500);
    QVERIFY(outcome.saved.isEmpty());
    QCOMPARE(outcome.failure, QStringLiteral("The screen was not shared, so nothing was recorded."));
}

void WaylandRecordingTest::without_portal() {
    const Outcome outcome = record(QGuiApplication::primaryScreen()->geometry().adjusted(100, 100, -100, -100), 500);
    QVERIFY(outcome.saved.isEmpty());
    QCOMPARE(outcome.failure, QStringLiteral("The desktop offers no screen recording to programs (no ScreenCast "
                                             "portal). See User Manual, section 8."));
}

QTEST_MAIN(WaylandRecordingTest)
#include "recording_test.moc"
