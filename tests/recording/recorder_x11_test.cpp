// Real recordings: the real FFmpeg grabs a region of a real X server (Xvfb) showing a known picture,
// with the red recording frame around the region, and the file is read back with ffprobe and ffmpeg.

#include "capture/recording_frame.h"
#include "fake_programs.h"
#include "media_probe.h"
#include "recording/ffmpeg_command.h"
#include "recording/recorder.h"
#include "recording/recording_file.h"
#include "wait.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// Blocks of 8 x 8 pixels in strong colours (none of them red, so the recording frame would stand out).
QImage make_pattern(QSize size) {
    const QList<QColor> palette = {
        Qt::black,           Qt::white,           QColor(0, 0, 200),     QColor(0, 170, 0),
        QColor(0, 200, 200), QColor(230, 230, 0), QColor(128, 128, 128), QColor(80, 40, 160)};
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QRandomGenerator random(20261215);
    for (int y = 0; y < size.height(); y += 8)
        for (int x = 0; x < size.width(); x += 8)
            painter.fillRect(x, y, 8, 8, palette[random.bounded(int(palette.size()))]);
    return image;
}

class PictureWindow : public QWidget {
public:
    explicit PictureWindow(const QImage &picture)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), image(picture) {
        setFixedSize(image.size());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }

private:
    QImage image;
};

bool reddish(QRgb p) {
    return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
}

} // namespace

class RecorderX11Test : public QObject {
    Q_OBJECT

private:
    const QPoint window_pos{200, 150};
    const QImage pattern = make_pattern(QSize(800, 600));
    std::unique_ptr<PictureWindow> window;
    QTemporaryDir out;
    QTemporaryDir bin;
    QString system_path = qEnvironmentVariable("PATH");

private slots:
    void initTestCase() {
        QVERIFY(out.isValid() && bin.isValid());
        QVERIFY2(find_ffmpeg(false), "the real ffmpeg is needed");
        window = std::make_unique<PictureWindow>(pattern);
        window->move(window_pos);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The pointer is drawn into the video: keep it out of the way.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(5, 5));
        const QRect shown(window_pos, pattern.size());
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::primaryScreen()
                                         ->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                                         .toImage()
                                         .convertToFormat(QImage::Format_RGB32) == pattern,
                                 5000);
    }

    void record_picture() {
        // An odd region inside the picture, its corner on a block boundary of the pattern.
        const QRect px(window_pos + QPoint(40, 40), QSize(641, 481));
        const QString file = out.filePath(QStringLiteral("picture.mp4"));
        FakeNvidia nvidia(bin.path(), QStringLiteral("1"));
        EnvGuard path("PATH", bin.path() + QLatin1Char(':') + system_path);

        RecordingFrame frame(px);
        QTest::qWait(200);
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(px, file));
        QCOMPARE(recorder.process()->program(), *find_ffmpeg(false));
        const QString input = qEnvironmentVariable("DISPLAY") + QStringLiteral("+240,190");
        QCOMPARE(recorder.process()->arguments(), QStringList({"-y",
                                                               "-hide_banner",
                                                               "-loglevel",
                                                               "error",
                                                               "-f",
                                                               "x11grab",
                                                               "-framerate",
                                                               "30",
                                                               "-fpsprobesize",
                                                               "0",
                                                               "-draw_mouse",
                                                               "1",
                                                               "-video_size",
                                                               "640x480",
                                                               "-i",
                                                               input,
                                                               "-r",
                                                               "30",
                                                               "-c:v",
                                                               "libx264",
                                                               "-preset",
                                                               "veryfast",
                                                               "-crf",
                                                               "23",
                                                               "-pix_fmt",
                                                               "yuv420p",
                                                               "-movflags",
                                                               "+faststart",
                                                               file}));
        QCOMPARE(nvidia.calls().size(), 2); // flipping is off while recording
        QCOMPARE(nvidia.state(), QStringLiteral("0"));

        // Two seconds from the moment FFmpeg has opened its output (a busy machine can take a while to
        // start it), so the file holds well over one second.
        QVERIFY2(eventually([&] { return QFileInfo(file).size() > 0; }, 60000), "FFmpeg never opened its output");
        QTest::qWait(2000);
        recorder.stop();
        recorder.stop();
        QVERIFY(recorder.active()); // still active until FFmpeg has ended
        // Generous: FFmpeg ends within a fraction of a second of "q"; only a lost "q" takes longer.
        QVERIFY(finished.wait(5000));
        QVERIFY(!recorder.active());
        QTest::qWait(700);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(finished.at(0).at(0).toString(), file);
        frame.close();
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));

        const QMap<QString, QString> info = probe(file);
        QCOMPARE(info.value("codec_name"), QStringLiteral("h264"));
        QCOMPARE(info.value("pix_fmt"), QStringLiteral("yuv420p"));
        QCOMPARE(info.value("width"), QStringLiteral("640"));
        QCOMPARE(info.value("height"), QStringLiteral("480"));
        QCOMPARE(info.value("r_frame_rate"), QStringLiteral("30/1"));
        QVERIFY2(info.value("duration").toDouble() > 1.0, qPrintable(info.value("duration")));

        // The index sits before the media data (a file that starts playing while still downloading).
        QFile mp4(file);
        QVERIFY(mp4.open(QIODevice::ReadOnly));
        const QByteArray bytes = mp4.readAll();
        QVERIFY(bytes.indexOf("moov") > 0 && bytes.indexOf("moov") < bytes.indexOf("mdat"));
        QVERIFY(mp4.seek(0));
        QCOMPARE(mp4_video(mp4), Mp4Video::present);

        // The first frame shows the picture under the region, from the same top-left corner.
        const QImage frame0 = first_frame(file, out.path());
        QCOMPARE(frame0.size(), QSize(640, 480));
        const QImage expected = pattern.copy(QRect(QPoint(40, 40), QSize(640, 480)));
        const double here = mean_difference(frame0, pattern, QPoint(40, 40));
        qInfo("mean difference %.2f", here);
        QVERIFY2(here < 8, qPrintable(QString::number(here)));
        for (const QPoint shift : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const double shifted = mean_difference(frame0, pattern, QPoint(40, 40) + shift);
            QVERIFY2(shifted > here + 5, qPrintable(QStringLiteral("shift %1,%2: %3 vs %4")
                                                        .arg(shift.x())
                                                        .arg(shift.y())
                                                        .arg(shifted)
                                                        .arg(here)));
        }
        // None of the red frame shows, not even at the edges of the video.
        int red = 0;
        for (int y = 0; y < frame0.height(); ++y)
            for (int x = 0; x < frame0.width(); ++x)
                if ((x < 4 || y < 4 || x >= frame0.width() - 4 || y >= frame0.height() - 4) &&
                    reddish(frame0.pixel(x, y)))
                    ++red;
        QCOMPARE(red, 0);
        QVERIFY(mean_difference(frame0, expected, {}, QRect(0, 0, 640, 4)) < 12);
        QVERIFY(mean_difference(frame0, expected, {}, QRect(0, 0, 4, 480)) < 12);
        QVERIFY(mean_difference(frame0, expected, {}, QRect(0, 476, 640, 4)) < 12);
        QVERIFY(mean_difference(frame0, expected, {}, QRect(636, 0, 4, 480)) < 12);
    }

    // Flipping that was off stays untouched; without nvidia-settings on the search path nothing extra
    // runs (a stand-in outside the path keeps an empty log).
    void flipping_around_recording_data() {
        QTest::addColumn<bool>("on_path");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("flipping off") << true << QStringList{"-q AllowFlipping -t"};
        QTest::newRow("no nvidia-settings") << false << QStringList{};
    }
    void flipping_around_recording() {
        QFETCH(bool, on_path);
        QFETCH(QStringList, calls);
        QTemporaryDir tools;
        FakeNvidia nvidia(tools.path(), QStringLiteral("0"));
        EnvGuard path("PATH", (on_path ? tools.path() + QLatin1Char(':') : QString()) + system_path);
        const QString file = out.filePath(QStringLiteral("short.mp4"));
        Recorder recorder;
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(window_pos, QSize(200, 100)), file));
        // A "q" before FFmpeg's first frame gives a file without video; leave it ample time on a busy
        // machine.
        QTest::qWait(2500);
        recorder.stop();
        QVERIFY(finished.wait(5000));
        QCOMPARE(probe(file).value("width"), QStringLiteral("200"));
        QCOMPARE(nvidia.calls(), calls);
        QCOMPARE(nvidia.state(), QStringLiteral("0"));
    }

    // Stopped at once, FFmpeg ends before its first frame and leaves an MP4 without video: that is
    // reported as a failure and the useless file is removed.
    void stopped_at_once() {
        QTemporaryDir tools;
        FakeNvidia nvidia(tools.path(), QStringLiteral("1"));
        EnvGuard path("PATH", tools.path() + QLatin1Char(':') + system_path);
        const QString file = out.filePath(QStringLiteral("at-once.mp4"));
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(window_pos, QSize(320, 240)), file));
        recorder.stop();
        QVERIFY(failed.wait(5000));
        QTest::qWait(700);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral(
                     "The recording stopped before any video was captured. Record for at least a second."));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!recorder.active());
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }
};

QTEST_MAIN(RecorderX11Test)
#include "recorder_x11_test.moc"
