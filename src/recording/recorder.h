#pragma once

#include "recording/nvidia_flipping.h"
#include "recording/region_recorder.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>

class QProcess;
class QTemporaryFile;

namespace vexmira {

// Waits of the recorder, in milliseconds.
inline constexpr int STOP_TIMEOUT_MS = 6000;
inline constexpr int POLL_INTERVAL_MS = 300;

struct RecorderLimits {
    int nvidia_timeout_ms = NVIDIA_TIMEOUT_MS; // each nvidia-settings call
    int stop_timeout_ms = STOP_TIMEOUT_MS;     // from "q" to terminating an FFmpeg that is still running
    int poll_interval_ms = POLL_INTERVAL_MS;   // how often the end of FFmpeg is looked for
};

// Records a rectangle of the screen to an H.264 MP4 file with FFmpeg. Every successful `start` is
// followed by exactly one `finished` or `failed`; a failed `start` sends `failed` before returning,
// except a `start` while a recording runs, which is refused without a signal: `failed` would read as
// the end of the running recording.
class Recorder : public RegionRecorder {
    Q_OBJECT
    Q_PROPERTY(bool active READ active)
public:
    explicit Recorder(QObject *parent = nullptr, RecorderLimits limits = {});
    ~Recorder() override;

    // True from a successful start until the poll has seen FFmpeg end (also while stopping).
    bool active() const override { return proc != nullptr; }
    // Records `px`: FFmpeg grabs native screen pixels.
    bool record(const QRect &global, const QRect &px, const QString &path) override;

    // Starts recording `px` (native screen pixels) into `path`; true when FFmpeg was started, false
    // (and nothing else) while a recording runs.
    bool start(const QRect &px, const QString &path);
    // Asks FFmpeg to finish the file; the outcome arrives later as a signal. A second call does nothing.
    void stop() override;

    // The running FFmpeg process, or null (read by tests).
    const QProcess *process() const { return proc; }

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
