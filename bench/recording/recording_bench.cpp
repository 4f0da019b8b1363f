// Measures real recordings of the X display this program runs on:
//  1. start-up: the time from Recorder::start to the moment FFmpeg grabbed the first frame of the file,
//     median of 10 recordings of 1280x720;
//  2. throughput: a 20 s recording of 1920x1080, counting the frames in the file and how many of them
//     are distinct grabs (the rest are repeats FFmpeg inserted to keep 30 frames per second).
// A clock window in the top-left corner shows the milliseconds since the measured start as 16
// black/white squares; the bench reads that code back from the decoded frames.

#include "recording/recorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vexmira;

namespace {

constexpr int BITS = 16, SQUARE = 24;

class ClockWindow : public QWidget {
public:
    ClockWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setFixedSize(BITS * SQUARE, SQUARE);
        connect(&timer, &QTimer::timeout, this, [this] { repaint(); });
        timer.start(2);
    }
    QElapsedTimer clock;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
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

// Records `px` for `ms` milliseconds; the clock starts just before `start`. Empty path on failure.
QString record(Recorder &recorder, ClockWindow &window, const QRect &px, const QString &file, int ms) {
    QString saved;
    QEventLoop loop;
    auto ok = QObject::connect(&recorder, &Recorder::finished, &loop, [&](const QString &path) {
        saved = path;
        loop.quit();
    });
    auto bad = QObject::connect(&recorder, &Recorder::failed, &loop, [&](const QString &msg) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(msg));
        loop.quit();
    });
    window.clock.invalidate();
    wait_ms(100);
    window.clock.start();
    if (recorder.start(px, file)) {
        wait_ms(ms);
        recorder.stop();
        loop.exec();
    }
    QObject::disconnect(ok);
    QObject::disconnect(bad);
    return saved;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ClockWindow window;
    window.move(0, 0);
    window.show();
    wait_ms(500);
    Recorder recorder;

    std::vector<int> latencies;
    for (int run = 0; run < 10; ++run) {
        const QString file = record(recorder, window, QRect(0, 0, 1280, 720),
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

    const QString file =
        record(recorder, window, QRect(0, 0, 1920, 1080), dir.filePath(QStringLiteral("long.mp4")), 20000);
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
    return 0;
}
