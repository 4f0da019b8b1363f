#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <memory>

namespace vexmira {

// The message of a recording that ended before it had captured a single frame.
inline const QString NO_VIDEO_MESSAGE =
    QStringLiteral("The recording stopped before any video was captured. Record for at least a second.");

// The way this session records a region of the screen to an H.264 MP4 file. One is chosen at start
// (`make_region_recorder`); the recording flow does not know which. Every successful `record` is
// followed by exactly one `finished` or `failed`; a failed `record` sends `failed` before returning,
// except one while a recording runs, which is refused without a signal: `failed` would read as the
// end of the running recording.
class RegionRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True from a successful `record` until the recording has ended (also while stopping).
    virtual bool active() const = 0;
    // Starts recording the region `global` (logical coordinates of the virtual desktop), which is
    // `px` in the pixels of the snapshot it was chosen on, into `path`; false (and nothing else)
    // while a recording runs, or with `failed` sent.
    virtual bool record(const QRect &global, const QRect &px, const QString &path) = 0;
    // Asks for the file to be finished; the outcome arrives later as a signal. A second call does
    // nothing.
    virtual void stop() = 0;

signals:
    void finished(const QString &path);
    void failed(const QString &msg);
};

// The recorder of this session: under Wayland (`wayland`) the desktop portal's screen cast, otherwise
// FFmpeg's grab of the screen.
std::unique_ptr<RegionRecorder> make_region_recorder(bool wayland);

} // namespace vexmira
