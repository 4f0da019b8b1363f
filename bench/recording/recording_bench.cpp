// Measures real recordings of the display this program runs on, with the session's recorder (FFmpeg
// on X11, the portal's screen cast and GStreamer under Wayland):
//  1. start-up: the time from the recorder's start to the first frame of the file, median of 10
//     recordings of 1280x720;
//  2. throughput: a 20 s recording of 1920x1080, counting the frames in the file and how many of them
//     are distinct grabs (the rest are repeats inserted to keep 30 frames per second), and the
//     processor time the encoding process took per recorded second.
// A clock window in the top-left corner shows the milliseconds since the measured start as 16
// black/white squares; the bench reads that code back from the decoded frames. Under Wayland, where a
// window cannot be placed, the clock fills the screen and draws its code in the top-left corner.

#include "recording/recorder.h"
#include "recording/screencast_recorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace vexmira;

namespace {

constexpr int BITS = 16, SQUARE = 24;

class ClockWindow : public QWidget {
public:
    explicit ClockWindow(bool full_screen) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        if (!full_screen)
            setFixedSize(BITS * SQUARE, SQUARE);
        connect(&timer, &QTimer::timeout, this, [this] { repaint(); });
        timer.start(2);
    }
    QElapsedTimer clock;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::darkGray);
        const int value = clock.isValid() ? int(std::min<qint64>(clock.elapsed(), 65535)) : 0;
        for (int bit = 0; bit < BITS; ++bit)
            p.fillRect(bit * SQUARE, 0, SQUARE, SQUARE,
                       (value >> (BITS - 1 - bit)) & 1 ? Qt::white : Qt::black);
    }

private:
    QTimer timer;
};

void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The clock codes of the frames of `file` (all of them, or the first `frames`).
std::vector<int> read_codes(const QString &file, int frames = -1) {
    QStringList args = {"-v", "error", "-i", file};
    if (frames > 0)
        args += {"-frames:v", QString::number(frames)};
    args += {"-vf",      QStringLiteral("crop=%1:%2:0:0").arg(BITS * SQUARE).arg(SQUARE),
             "-f",       "rawvideo",
             "-pix_fmt", "gray",
             "-"};
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(300000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const int frame_size = BITS * SQUARE * SQUARE;
    std::vector<int> codes;
    for (qsizetype at = 0; at + frame_size <= raw.size(); at += frame_size) {
        int value = 0;
        for (int bit = 0; bit < BITS; ++bit) {
            const uchar luma = uchar(raw[at + (SQUARE / 2) * BITS * SQUARE + bit * SQUARE + SQUARE / 2]);
            value = (value << 1) | (luma > 128 ? 1 : 0);
        }
        codes.push_back(value);
    }
    return codes;
}

// Processor time (user and system) of process `pid` so far, in milliseconds; -1 when unknown.
double cpu_ms(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which ends at the last ')': utime and stime are the 12th and
    // 13th of them.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The encoding process of a recorder, while it runs.
qint64 encoder_pid(const RegionRecorder &recorder) {
    const QProcess *proc = nullptr;
    if (const auto *ffmpeg = qobject_cast<const Recorder *>(&recorder))
        proc = ffmpeg->process();
    else if (const auto *cast = qobject_cast<const ScreencastRecorder *>(&recorder))
        proc = cast->process();
    return proc ? proc->processId() : 0;
}

// Records `px` for `ms` milliseconds; the clock starts just before the recorder's start. Empty path on
// failure. `cpu` gets the encoder's processor time just before the stop.
QString record(RegionRecorder &recorder, ClockWindow &window, const QRect &px, const QString &file, int ms,
               double *cpu = nullptr) {
    QString saved;
    QEventLoop loop;
    auto ok = QObject::connect(&recorder, &RegionRecorder::finished, &loop, [&](const QString &path) {
        saved = path;
        loop.quit();
    });
    auto bad = QObject::connect(&recorder, &RegionRecorder::failed, &loop, [&](const QString &msg) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(msg));
        loop.quit();
    });
    // Under Wayland: when the first picture reached the encoding process, on the same clock.
    qint64 reached = -1;
    QMetaObject::Connection first;
    if (const auto *cast = qobject_cast<const ScreencastRecorder *>(&recorder))
        first = QObject::connect(cast, &ScreencastRecorder::first_frame, &loop, [&] { reached = window.clock.elapsed(); });
    window.clock.invalidate();
    wait_ms(100);
    window.clock.start();
    if (recorder.record(px, px, file)) {
        wait_ms(ms);
        if (cpu)
            *cpu = cpu_ms(encoder_pid(recorder));
        recorder.stop();
        loop.exec();
    }
    QObject::disconnect(ok);
    QObject::disconnect(bad);
    QObject::disconnect(first);
    if (reached >= 0)
        std::printf("  first picture reached the encoder at %lld ms\n", static_cast<long long>(reached));
    return saved;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    ClockWindow window(wayland);
    if (wayland) {
        window.showFullScreen();
    } else {
        window.move(0, 0);
        window.show();
    }
    wait_ms(500);
    std::printf("%s\n", wayland ? "Wayland: desktop portal screen cast, GStreamer" : "X11: FFmpeg");
    const std::unique_ptr<RegionRecorder> recorder = make_region_recorder(wayland);

    std::vector<int> latencies;
    for (int run = 0; run < 10; ++run) {
        const QString file = record(*recorder, window, QRect(0, 0, 1280, 720),
                                    dir.filePath(QStringLiteral("start-%1.mp4").arg(run)), 2500);
        const std::vector<int> codes = file.isEmpty() ? std::vector<int>{} : read_codes(file, 1);
        if (codes.empty())
            continue;
        latencies.push_back(codes.front());
        std::printf("start-up run %d: first frame at %d ms\n", run + 1, codes.front());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("start-up: median %d ms, min %d ms, max %d ms over %zu runs\n",
                    latencies[latencies.size() / 2], latencies.front(), latencies.back(), latencies.size());

    double cpu = -1;
    const QString file = record(*recorder, window, QRect(0, 0, 1920, 1080), dir.filePath(QStringLiteral("long.mp4")),
                                20000, &cpu);
    const std::vector<int> codes = file.isEmpty() ? std::vector<int>{} : read_codes(file);
    int distinct = 0, longest_gap = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i == 0 || codes[i] != codes[i - 1]) {
            if (i > 0)
                longest_gap = std::max(longest_gap, codes[i] - codes[i - 1]);
            ++distinct;
        }
    }
    const int span = codes.empty() ? 0 : codes.back() - codes.front();
    std::printf("1920x1080 for 20 s: %zu frames in the file, %d distinct grabs, clock span %d ms, longest "
                "step %d ms\n",
                codes.size(), distinct, span, longest_gap);
    if (cpu >= 0)
        std::printf("encoder processor time: %.0f ms per recorded second\n", cpu / 20.0);
    return 0;
}
