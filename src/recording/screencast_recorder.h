#pragma once

#include "recording/recorder.h"
#include "recording/region_recorder.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QProcess;
class QScreen;

namespace vexmira {

class PortalRequest;

// Waits of the screen-cast recorder, in milliseconds.
struct ScreencastLimits {
    int request_timeout_ms = 10000;        // each portal request that asks nobody
    int choice_timeout_ms = 300000;        // Start: the desktop may ask the user which screen to share
    int first_frame_timeout_ms = 5000;     // from the encoder's start to the first picture of the screen
    int stop_timeout_ms = STOP_TIMEOUT_MS; // from the stop to ending an encoder that has not finished
};

// One stream of a started screen cast: its PipeWire node.
struct CastStream {
    uint node = 0;
};

// The streams of a Start answer's "streams" entry (a(ua{sv})).
QList<CastStream> cast_streams(const QVariantMap &results);

// The rectangle of a stream's picture that shows `region` (logical, on the screen whose logical
// geometry is `screen`, whose picture is `dpr` times finer), rounded like every rectangle cut from a
// snapshot, then cut to the picture and to an even width and height.
QRect stream_crop(const QRect &region, const QRect &screen, qreal dpr);

// The arguments of gst-launch-1.0 for a recording: PipeWire node `node` read through descriptor 3,
// each picture brought to `picture` pixels (nothing to do when it is that size already), `crop` cut
// out, 30 frames a second, H.264 with the X11 recorder's preset and quality in an MP4 written to
// descriptor 4. Every picture that reaches the encoder is announced on standard output.
QStringList screencast_pipeline(uint node, const QSize &picture, const QRect &crop);

// Records a region under Wayland: the desktop portal's screen cast of the screen holding the region
// (CreateSession, SelectSources, Start, OpenPipeWireRemote, each answer listened to before the call),
// read, cut and encoded by GStreamer in a child process. The portal's session lives on this program's
// session bus connection and is closed when the recording ends, fails or the recorder goes away.
class ScreencastRecorder : public RegionRecorder {
    Q_OBJECT
public:
    explicit ScreencastRecorder(const QDBusConnection &bus, QObject *parent = nullptr, ScreencastLimits limits = {});
    ~ScreencastRecorder() override;

    bool active() const override { return phase != Phase::idle; }
    bool record(const QRect &global, const QRect &px, const QString &path) override;
    void stop() override;

    // The running GStreamer process, or null (read by tests).
    const QProcess *process() const { return proc; }

signals:
    // The first picture of the screen has reached the encoder.
    void first_frame();

private:
    enum class Phase { idle, portal, encoding };

    void _ask(const QString &method, QList<QVariant> args, QVariantMap options, int timeout_ms,
              std::function<void(const QVariantMap &)> next);
    void _session_created(const QVariantMap &results);
    void _sources_selected();
    void _started(const QVariantMap &results);
    void _encode(int pipewire_fd, const CastStream &stream);
    void _read_output();
    void _ended();
    void _fail(const QString &message);
    void _close_session();

    QDBusConnection bus;
    ScreencastLimits limits;
    Phase phase = Phase::idle;
    // Counts recordings, so an answer that comes after its recording ended is known as stale.
    int generation = 0;
    QRect region;
    QPointer<QScreen> screen;
    QString path;
    // GStreamer's launcher, found when the recording starts.
    QString program;
    QString session;
    QPointer<PortalRequest> request;
    QProcess *proc = nullptr;
    QByteArray errors;
    QByteArray pending_line;
    bool cursor_embedded = false;
    bool stopping = false;
    bool seen_frame = false;
    bool first_frame_late = false;
    bool stop_late = false;
    QTimer first_frame_timer;
    QTimer stop_timer;
};

} // namespace vexmira
