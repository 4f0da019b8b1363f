#pragma once

#include "core/app_info.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class QIODevice;
class QProcess;
class QTemporaryFile;

namespace vexmira {

// How FFmpeg encodes: frames per second, x264 constant rate factor and preset.
inline constexpr int FPS = 30;
inline constexpr int CRF = 23;
inline const QString PRESET = QStringLiteral("veryfast");

// Waits of the recorder, in milliseconds, and how much of FFmpeg's error output a failure shows.
inline constexpr int NVIDIA_TIMEOUT_MS = 5000;
inline constexpr int STOP_TIMEOUT_MS = 6000;
inline constexpr int POLL_INTERVAL_MS = 300;
inline constexpr int ERROR_TAIL = 400;

// The message of a recording that FFmpeg ended normally before it had captured a single frame.
inline const QString NO_VIDEO_MESSAGE =
    QStringLiteral("The recording stopped before any video was captured. Record for at least a second.");

// The FFmpeg executable to run, or absent. The installed package first looks beside its executable
// (`app_dir`) for ffmpeg/ffmpeg.exe and ffmpeg.exe; then the executable search path is searched.
std::optional<QString> find_ffmpeg(bool installed = INSTALLED_PACKAGE, const QString &app_dir = {});

// Queries (`value` absent) or sets NVIDIA's AllowFlipping through `nvidia-settings`. A query answers the
// first line of the program's output ("1" when flipping is on); everything else, and every failure
// (no program, error status, time-out), gives absent. Blocks for at most `timeout_ms`.
std::optional<QString> nvidia_flipping(std::optional<int> value = std::nullopt,
                                       int timeout_ms = NVIDIA_TIMEOUT_MS);

// The input half of FFmpeg's command line for the region `px` (native pixels) grabbed at `w` x `h`.
// On Linux the input is DISPLAY (":0" when unset) followed by "+left,top".
QStringList capture_args(const QRect &px, int w, int h, bool windows = WINDOWS);

// `size` with width and height rounded down to even numbers.
QSize even_size(const QSize &size);

// Every argument after the executable: options, capture input, output frame rate, encoder settings and
// `path` last.
QStringList ffmpeg_args(const QRect &px, int w, int h, const QString &path, bool windows = WINDOWS);

// The message of a recording that ended without a file: the end of FFmpeg's error text, or its status.
QString failure_message(const QString &error_text, int status);

// Whether an MP4 file holds video, as far as its boxes tell without decoding anything.
enum class Mp4Video {
    present, // a video track and media data
    absent,  // a well-formed MP4 certainly without video: no media data, or an index without a video track
    unknown, // not an MP4 or not well-formed (for example cut off): nothing certain
};

// Reads the top-level boxes of the MP4 in `file` and, inside moov, each trak's mdia/hdlr handler type.
// Only box headers and handler types are read, so the cost does not grow with the length of the video.
Mp4Video mp4_video(QIODevice &file);

struct RecorderLimits {
    int nvidia_timeout_ms = NVIDIA_TIMEOUT_MS; // each nvidia-settings call
    int stop_timeout_ms = STOP_TIMEOUT_MS;     // from "q" to terminating an FFmpeg that is still running
    int poll_interval_ms = POLL_INTERVAL_MS;   // how often the end of FFmpeg is looked for
};

// Records a rectangle of the screen to an H.264 MP4 file with FFmpeg. Every successful `start` is
// followed by exactly one `finished` or `failed`; a failed `start` sends `failed` before returning.
class Recorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active)
public:
    explicit Recorder(QObject *parent = nullptr, RecorderLimits limits = {});
    ~Recorder() override;

    // True from a successful start until the poll has seen FFmpeg end (also while stopping).
    bool active() const { return proc != nullptr; }

    // Starts recording `px` (native screen pixels) into `path`; true when FFmpeg was started.
    bool start(const QRect &px, const QString &path);
    // Asks FFmpeg to finish the file; the outcome arrives later as a signal. A second call does nothing.
    void stop();

    // The running FFmpeg process, or null (read by tests).
    const QProcess *process() const { return proc; }

signals:
    void finished(const QString &path);
    void failed(const QString &msg);

private:
    void _check();
    void _restore();

    RecorderLimits limits;
    QProcess *proc = nullptr;
    QString path;
    std::unique_ptr<QTemporaryFile> errfile;
    bool restore_flipping = false;
    bool stopping = false;
    QTimer poll;
};

} // namespace vexmira
