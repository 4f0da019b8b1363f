/*
 * Records a screen region through a chain of asynchronous D-Bus answers, followed by a child
 * process that encodes. Each answer's handler sends the next request, until a PipeWire descriptor
 * arrives and gst-launch-1.0 is started on it. The phase tells which half is running, and the
 * generation number lets a late answer notice that its recording is over. The encoder's end is
 * judged in _ended from the file and the flags the timers set; failures go through _fail, which
 * puts the recorder back to idle before it signals.
 */
#include "recording/screencast_recorder.h"

#include "core/portal_request.h"
#include "core/rounding.h"
#include "recording/ffmpeg_command.h"
#include "recording/recording_file.h"
#include "recording/screen_region.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vexmira {

namespace {

const QString SCREENCAST_INTERFACE = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString SESSION_INTERFACE = QStringLiteral("org.freedesktop.portal.Session");

// What the portal is asked for: a monitor, with the pointer drawn into the picture.
constexpr uint SOURCE_MONITOR = 1;
constexpr uint CURSOR_EMBEDDED = 2;

// The descriptors the encoder reads the stream from and writes the file to.
constexpr int STREAM_FD = 3;
constexpr int FILE_FD = 4;

// How long a program that was asked to end gets before it is killed.
constexpr int KILL_GRACE_MS = 1000;

// How much of GStreamer's error output is kept.
constexpr int ERRORS_KEPT = 8192;

const QString NO_PORTAL_MESSAGE = QStringLiteral(
    "The desktop offers no screen recording to programs (no ScreenCast portal). See User Manual, section 8.");

// A descriptor above the ones the encoder is given, closed in every other program this one starts.
int high_copy(int fd) {
    // Copies numbered 10 or higher cannot collide with descriptors 3 and 4. Were the file open as
    // 3, the child's first dup2 would put the stream there before the file had been copied to 4. A
    // failed copy is -1, which makes dup2 fail in the child, so it leaves with 127 before
    // GStreamer starts.
    return fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

} // namespace

QList<CastStream> cast_streams(const QVariantMap &results) {
    QList<CastStream> streams;
    const QVariant value = results.value(QStringLiteral("streams"));
    // A missing entry gives an invalid variant, so such an answer counts as one without streams.
    if (!value.canConvert<QDBusArgument>())
        return streams;
    // The const matters: it selects the reading overloads of beginArray and beginStructure, where
    // a non-const argument would select the writing ones.
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType)
        return streams;
    arg.beginArray();
    while (!arg.atEnd()) {
        CastStream stream;
        QVariantMap properties;
        arg.beginStructure();
        // The property map is read along with the node and then dropped, since CastStream keeps
        // the node alone.
        arg >> stream.node >> properties;
        arg.endStructure();
        streams.append(stream);
    }
    arg.endArray();
    return streams;
}

QRect stream_crop(const QRect &region, const QRect &screen, qreal dpr) {
    // For a screen at 1920,0 of 1920 by 1080 and a ratio of 1.5, the picture is 2880 by 1620. A
    // region at 2020,100 of 300 by 200 is first moved to the screen's own corner, giving 100,100,
    // and then scaled to 150,150 with 450 by 300 pixels.
    const QRect picture(0, 0, round_even(screen.width() * dpr), round_even(screen.height() * dpr));
    const QRect cut = QRect(round_even((region.left() - screen.left()) * dpr),
                            round_even((region.top() - screen.top()) * dpr), round_even(region.width() * dpr),
                            round_even(region.height() * dpr))
                          .intersected(picture);
    // Evening out comes after the cut, because the cut can leave an odd size. It only shrinks the
    // rectangle, so the result still lies inside the picture.
    return QRect(cut.topLeft(), even_size(cut.size()));
}

// The text is split at spaces because no shell does it: QProcess passes each word as an argument
// of its own, so the exclamation marks need no quoting. Scaling stands before cropping in the
// pipeline, so the crop's numbers count pixels of the expected picture even when the stream comes
// in another size.
QStringList screencast_pipeline(uint node, const QSize &picture, const QRect &crop) {
    const auto n = [](int v) { return QString::number(v); };
    // QRect::right() is the last column inside the rectangle, hence the extra 1. With a picture
    // 2880 wide and a crop of 450 from 150, right() is 599 and 2280 columns are cut off; 150 + 450
    // + 2280 is 2880 again.
    const int right = picture.width() - crop.right() - 1;
    const int bottom = picture.height() - crop.bottom() - 1;
    // "-e": an interrupt ends the stream, so the muxer finishes the file. The identity element
    // announces each picture on standard output ("-v"); the first one ends the wait for the screen.
    // The source repeats its last picture while the screen is still, and the rate is then made exact.
    return QStringList{QStringLiteral("-e"), QStringLiteral("-v")} +
           QStringLiteral("pipewiresrc fd=%1 path=%2 keepalive-time=33 do-timestamp=true ! "
                          "identity name=vexmira_frames silent=false ! "
                          "videoscale ! video/x-raw,width=%3,height=%4 ! "
                          "videocrop left=%5 top=%6 right=%7 bottom=%8 ! "
                          "videorate ! video/x-raw,framerate=%9/1 ! "
                          "videoconvert dither=none chroma-resampler=linear ! video/x-raw,format=I420 ! ")
               .arg(n(STREAM_FD), QString::number(node), n(picture.width()), n(picture.height()), n(crop.left()),
                    n(crop.top()), n(right), n(bottom), n(FPS))
               .split(QLatin1Char(' '), Qt::SkipEmptyParts) +
           // Constant quality at FFmpeg's rate factor, without the bit-rate cap GStreamer adds by default,
           // and FFmpeg's key-frame distance: the encoder's settings are those of the X11 recorder.
           QStringLiteral("x264enc speed-preset=%1 pass=qual quantizer=%2 vbv-buf-capacity=0 key-int-max=250 ! "
                          "mp4mux faststart=true ! fdsink fd=%3")
               .arg(PRESET, n(CRF), n(FILE_FD))
               .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

ScreencastRecorder::ScreencastRecorder(const QDBusConnection &bus_, QObject *parent, ScreencastLimits limits_)
    : RegionRecorder(parent), bus(bus_), limits(limits_) {
    first_frame_timer.setSingleShot(true);
    connect(&first_frame_timer, &QTimer::timeout, this, [this] {
        // A timeout handled after the process has gone, or after the first picture, must not kill
        // anything.
        if (!proc || seen_frame)
            return;
        // Set before the kill, because _ended reads it once the process has died, to drop the file
        // and to choose the message.
        first_frame_late = true;
        proc->kill();
    });
    stop_timer.setSingleShot(true);
    connect(&stop_timer, &QTimer::timeout, this, [this] {
        if (!proc)
            return;
        // As with the first picture, the flag has to be in place before the process ends, or
        // _ended could take the file for a finished one.
        stop_late = true;
        proc->terminate();
        // SIGTERM gets one second before SIGKILL. The lambda holds its own weak pointer instead of
        // reading proc, which may be null or belong to the next recording by then.
        QTimer::singleShot(KILL_GRACE_MS, proc, [target = QPointer<QProcess>(proc)] {
            if (target && target->state() != QProcess::NotRunning)
                target->kill();
        });
    });
}

ScreencastRecorder::~ScreencastRecorder() {
    if (request)
        request->cancel();
    if (proc && proc->state() != QProcess::NotRunning) {
        // GStreamer still gets the chance to finish the file.
        proc->disconnect(this);
        // The signals were disconnected first because waitForFinished emits the process's finished
        // signal, and _ended would then run and signal from a recorder that is being destroyed.
        // After a stop the interrupt is not sent again.
        if (!stopping)
            ::kill(static_cast<pid_t>(proc->processId()), SIGINT);
        // This blocks the calling thread for up to the stop timeout, plus one second if the
        // process has to be killed.
        if (!proc->waitForFinished(limits.stop_timeout_ms)) {
            proc->kill();
            proc->waitForFinished(KILL_GRACE_MS);
        }
        // A finished recording stays on disk although no signal announces it; anything else is
        // removed.
        if (!holds_recording(path))
            discard_recording(path);
    }
    _close_session();
}

// The snapshot's pixel rectangle is left unnamed: the crop is worked out from the logical region
// and the screen's own ratio.
bool ScreencastRecorder::record(const QRect &global, const QRect &, const QString &path_) {
    if (active())
        return false;
    // Looked up for each recording, so a GStreamer installed while the program runs is found.
    program = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    // This check and the ones after it come before any state changes, so a refusal leaves the
    // recorder idle and ready for another try.
    if (program.isEmpty()) {
        emit failed(QStringLiteral("GStreamer not found (gst-launch-1.0). See User Manual, section 8."));
        return false;
    }
    QList<QScreen *> touched;
    for (QScreen *s : QGuiApplication::screens()) {
        if (s->geometry().intersects(global))
            touched.append(s);
    }
    if (touched.size() > 1) {
        emit failed(QStringLiteral("Under Wayland a recording stays on one screen: choose a region that does "
                                   "not cross the edge between screens."));
        return false;
    }
    // A region that touches no screen gives a null rectangle, which the size check refuses. Past
    // that check touched has exactly one element, so front() is valid below.
    const QRect crop = touched.isEmpty() ? QRect()
                                         : stream_crop(global, touched.front()->geometry(),
                                                       touched.front()->devicePixelRatio());
    // Sizes are even by now, so this refuses a side of 0: a region one pixel wide at ratio 1 was
    // rounded down to 0, while one of 3 became 2 and passes.
    if (crop.width() < 2 || crop.height() < 2) {
        emit failed(QStringLiteral("Region too small"));
        return false;
    }
    region = global;
    // Held by a QPointer, since the screen can be unplugged while the user is still answering the
    // desktop's question.
    screen = touched.front();
    path = path_;
    phase = Phase::portal;
    // The answers still on their way carry the old number and are dropped by comparing it.
    ++generation;
    stopping = seen_frame = first_frame_late = stop_late = false;
    errors.clear();
    pending_line.clear();
    session.clear();

    // Which ways of showing the pointer the portal offers; the answer also says whether it is there.
    QDBusMessage ask = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << SCREENCAST_INTERFACE << QStringLiteral("AvailableCursorModes");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, limits.request_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked = generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // The phase alone is not enough. If recording 1 is stopped and recording 2 started before
        // this answer arrives, the phase is portal again, but asked is 1 and generation is 2.
        if (phase != Phase::portal || asked != generation)
            return;
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            _fail(means_no_portal(reply.error())
                      ? NO_PORTAL_MESSAGE
                      : QStringLiteral("The desktop's screen recording service failed: ") + reply.error().message());
            return;
        }
        // The answer is a set of bits: 7 contains 2 and gives true, 1 does not and gives false, in
        // which case _session_created leaves the cursor option out.
        cursor_embedded = reply.value().variant().toUInt() & CURSOR_EMBEDDED;
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), portal_token());
        _ask(QStringLiteral("CreateSession"), {}, options, limits.request_timeout_ms,
             [this](const QVariantMap &results) { _session_created(results); });
    });
    // True means only that the questions are under way; whatever goes wrong from here on arrives
    // through failed.
    return true;
}

// Sends one portal request and runs next only for response 0. Every other outcome ends in _fail,
// so the functions passed as next deal with success alone. The request is kept in the member so
// that _fail and the destructor can cancel the one in progress.
void ScreencastRecorder::_ask(const QString &method, QList<QVariant> args, QVariantMap options, int timeout_ms,
                              std::function<void(const QVariantMap &)> next) {
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SCREENCAST_INTERFACE, method);
    call.setArguments(args);
    request = new PortalRequest(bus, call, options, timeout_ms, this);
    connect(request, &PortalRequest::answered, this,
            [this, next = std::move(next)](uint response, const QVariantMap &results) {
                // In the portal's protocol 1 means that the user cancelled; other non-zero codes
                // mean that the request ended in some other way.
                if (response == 1)
                    _fail(QStringLiteral("The screen was not shared, so nothing was recorded."));
                else if (response != 0)
                    _fail(QStringLiteral("The desktop refused to share the screen."));
                else
                    next(results);
            });
    connect(request, &PortalRequest::failed, this, [this](const QString &error, bool no_portal, bool timed_out) {
        if (no_portal)
            _fail(NO_PORTAL_MESSAGE);
        else if (timed_out)
            _fail(QStringLiteral("The desktop's screen recording service did not answer (%1).").arg(error));
        else
            _fail(QStringLiteral("The desktop's screen recording service failed: ") + error);
    });
}

void ScreencastRecorder::_session_created(const QVariantMap &results) {
    // The portal returns the handle as a string, while the later calls take an object path, hence
    // the QDBusObjectPath around it. Once non-empty, it also marks a session that _close_session
    // has to close.
    session = results.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) {
        _fail(QStringLiteral("The desktop's screen recording service opened no session."));
        return;
    }
    QVariantMap options;
    // The constants are uint because the D-Bus type follows the C++ type: the portal expects an
    // unsigned number, and an int would be sent as a signed one.
    options.insert(QStringLiteral("types"), SOURCE_MONITOR);
    // One source is asked for, which is why _started looks no further than the first stream.
    options.insert(QStringLiteral("multiple"), false);
    // The pointer drawn into the picture, as the X11 recorder records it, where the portal can.
    if (cursor_embedded)
        options.insert(QStringLiteral("cursor_mode"), CURSOR_EMBEDDED);
    _ask(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(session))}, options,
         limits.request_timeout_ms, [this](const QVariantMap &) { _sources_selected(); });
}

// Start waits for choice_timeout_ms, five minutes by default, instead of the ten seconds of the
// other requests, as a person may be choosing.
void ScreencastRecorder::_sources_selected() {
    _ask(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {},
         limits.choice_timeout_ms, [this](const QVariantMap &results) { _started(results); });
}

void ScreencastRecorder::_started(const QVariantMap &results) {
    const QList<CastStream> streams = cast_streams(results);
    if (streams.isEmpty()) {
        _fail(QStringLiteral("The desktop shared no screen."));
        return;
    }
    const CastStream stream = streams.front();
    // The pointer has become null if the screen was removed while the portal was being asked.
    if (!screen) {
        _fail(QStringLiteral("The screen of the region is gone."));
        return;
    }
    // The stream is taken to show the region's screen: the portal's answer cannot tell (some back-ends
    // give every stream the place 0,0 and its size in pixels), and the desktop asks the user to choose
    // the screen where it asks at all.
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SCREENCAST_INTERFACE,
                                                       QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    // This call answers directly with its reply rather than through a request object, so it does
    // not go through _ask and needs its own generation check.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, limits.request_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, stream, asked = generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (phase != Phase::portal || asked != generation) {
            // The recording it was for has ended: the stream is not wanted.
            return;
        }
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError() || !reply.value().isValid()) {
            _fail(QStringLiteral("The desktop's screen recording service gave no stream: ") +
                  reply.error().message());
            return;
        }
        // The reply object owns the descriptor and closes it when its last copy goes, so _encode
        // works on a duplicate.
        _encode(reply.value().fileDescriptor(), stream);
    });
}

void ScreencastRecorder::_encode(int pipewire_fd, const CastStream &stream) {
    const qreal dpr = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    const QSize picture(round_even(geometry.width() * dpr), round_even(geometry.height() * dpr));
    // Worked out afresh from the screen as it is now, since its geometry or ratio may have changed
    // during the questions; the crop in record served the size check.
    const QRect crop = stream_crop(region, geometry, dpr);

    // The encoder writes into a file this program opened, so no path passes through its command line.
    const QByteArray native = QFile::encodeName(path);
    // An existing file at the path is emptied here, before the encoder has produced anything.
    const int file_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file_fd < 0) {
        _fail(QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    const int stream_copy = high_copy(pipewire_fd);
    const int file_copy = high_copy(file_fd);
    ::close(file_fd);

    proc = new QProcess(this);
    proc->setProgram(program);
    proc->setArguments(screencast_pipeline(stream.node, picture, crop));
    proc->setStandardInputFile(QProcess::nullDevice());
    // The function runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed; dup2 and _exit are such calls, while Qt functions or allocation could hang.
    proc->setChildProcessModifier([stream_copy, file_copy] {
        // dup2 leaves the new descriptors open across exec.
        if (::dup2(stream_copy, STREAM_FD) < 0 || ::dup2(file_copy, FILE_FD) < 0)
            ::_exit(127);
    });
    connect(proc, &QProcess::readyReadStandardOutput, this, &ScreencastRecorder::_read_output);
    connect(proc, &QProcess::readyReadStandardError, this, [this] {
        // Only the tail is kept: with 9000 bytes collected, the first 808 go and the last 8192
        // stay, as _ended quotes the end of the text.
        errors += proc->readAllStandardError();
        if (errors.size() > ERRORS_KEPT)
            errors.remove(0, errors.size() - ERRORS_KEPT);
    });
    connect(proc, &QProcess::finished, this, &ScreencastRecorder::_ended);
    // QProcess emits no finished signal for a program that never started, so that case is passed
    // on to _ended here. A crash does emit finished, and handling it here as well would be
    // redundant.
    connect(proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            _ended();
    });
    // The phase has to change before the start: start may report a failure before it returns, and
    // _ended ignores calls outside the encoding phase.
    phase = Phase::encoding;
    proc->start(QIODevice::ReadOnly);
    ::close(stream_copy);
    ::close(file_copy);
    first_frame_timer.start(limits.first_frame_timeout_ms);
}

void ScreencastRecorder::_read_output() {
    if (!proc)
        return;
    // Read even after the first picture is known: GStreamer announces each picture, and unread
    // output would pile up in QProcess's buffer for the whole recording.
    const QByteArray out = proc->readAllStandardOutput();
    if (seen_frame)
        return;
    pending_line += out;
    // The identity element's notice of a picture: "... vexmira_frames: last-message = chain ...".
    if (pending_line.contains("vexmira_frames: last-message = chain")) {
        seen_frame = true;
        pending_line.clear();
        first_frame_timer.stop();
        emit first_frame();
        return;
    }
    // A notice can be split over two reads, so complete lines are dropped and the unfinished one
    // is kept. If the text ends in a newline and then "vexmira_fr", those ten characters stay and
    // the next read completes them.
    const qsizetype end = pending_line.lastIndexOf('\n');
    if (end >= 0)
        pending_line.remove(0, end + 1);
}

void ScreencastRecorder::stop() {
    // The flag makes a second call harmless, so the encoder gets one interrupt and the timer is
    // not started over.
    if (phase == Phase::idle || stopping)
        return;
    stopping = true;
    if (phase == Phase::portal) {
        // Nothing is encoded yet: the portal's questions are withdrawn and the session closed.
        QTimer::singleShot(0, this, [this, asked = generation] {
            // Run from the event loop, so failed is not sent from inside stop(). The checks skip a
            // recording that has ended or been replaced in between.
            if (phase == Phase::portal && asked == generation)
                _fail(NO_VIDEO_MESSAGE);
        });
        return;
    }
    // The process has already ended by itself; its finished signal leads to _ended, which reports
    // the outcome.
    if (!proc || proc->state() == QProcess::NotRunning)
        return;
    // The interrupt makes GStreamer end the stream and the muxer finish the file.
    ::kill(static_cast<pid_t>(proc->processId()), SIGINT);
    // Either _ended stops this timer, or the timer marks the recording as late and ends the
    // process.
    stop_timer.start(limits.stop_timeout_ms);
}

void ScreencastRecorder::_ended() {
    // Both the finished and the failed-to-start signal lead here; proc is null after the first
    // call, so one end is reported once.
    if (!proc || phase != Phase::encoding)
        return;
    first_frame_timer.stop();
    stop_timer.stop();
    errors += proc->readAllStandardError();
    // The exit code means nothing after a crash, and -1 keeps it from passing for a clean 0 below.
    const int status = proc->exitStatus() == QProcess::CrashExit ? -1 : proc->exitCode();
    const bool failed_to_start = proc->error() == QProcess::FailedToStart;
    const QString why = proc->errorString();
    // All that is needed from the process has been read by now. It is deleted later because this
    // code runs inside one of its signals.
    proc->deleteLater();
    proc = nullptr;
    _close_session();

    // A pipeline that was ended rather than finished leaves no file that would not play.
    if (!first_frame_late && !stop_late && holds_recording(path)) {
        // Idle before the signal, so a slot connected to finished can call record at once.
        phase = Phase::idle;
        stopping = false;
        emit finished(path);
        return;
    }
    // Measured before the file is discarded, since the message below depends on it.
    const bool written = QFileInfo(path).size() > 0;
    discard_recording(path);
    const QString text = QString::fromUtf8(errors).trimmed();
    static const QRegularExpression missing(QStringLiteral("no element \"([^\"]+)\""));
    // GStreamer's text no element "x264enc" yields x264enc, which the message then names.
    const QRegularExpressionMatch element = missing.match(text);
    QString message;
    // The first cause that fits wins. The timeouts come before GStreamer's own text, because a
    // process ended from here may leave errors that hide the reason. After a stop, the no-video
    // message covers a recording without a first picture, and one that exited with 0 and wrote
    // bytes that do not hold a recording. The limits are divided by 1000.0, so 5000 reads as 5
    // seconds and 2500 as 2.5.
    if (failed_to_start)
        message = QStringLiteral("Could not start GStreamer: ") + why;
    else if (first_frame_late)
        message = QStringLiteral("No picture came from the shared screen within %1 seconds, so nothing was "
                                 "recorded.")
                      .arg(limits.first_frame_timeout_ms / 1000.0);
    else if (stop_late)
        message = QStringLiteral("GStreamer did not finish the file within %1 seconds, so it was not kept.")
                      .arg(limits.stop_timeout_ms / 1000.0);
    else if (element.hasMatch())
        message = QStringLiteral("The GStreamer element \"%1\" is missing. See User Manual, section 8.")
                      .arg(element.captured(1));
    else if (stopping && (!seen_frame || (status == 0 && written)))
        message = NO_VIDEO_MESSAGE;
    else if (!text.isEmpty())
        message = QStringLiteral("The screen recording ended: ") + text.right(ERROR_TAIL);
    else
        message = QStringLiteral("GStreamer exited with code %1").arg(status);
    // With proc null and the session closed, _fail has just the state to reset and the signal to
    // send.
    _fail(message);
}

void ScreencastRecorder::_fail(const QString &message) {
    if (request)
        request->cancel();
    if (proc) {
        // Disconnected before the kill, or waitForFinished would run _ended and the recording
        // would be reported twice.
        proc->disconnect(this);
        proc->kill();
        // The process should be gone before its file is removed, hence the wait of up to one
        // second.
        proc->waitForFinished(KILL_GRACE_MS);
        proc->deleteLater();
        proc = nullptr;
        discard_recording(path);
    }
    first_frame_timer.stop();
    stop_timer.stop();
    _close_session();
    phase = Phase::idle;
    stopping = false;
    // Sent last, when the recorder is idle again, so a slot may start the next recording straight
    // away.
    emit failed(message);
}

void ScreencastRecorder::_close_session() {
    // Clearing the handle after the call makes a repeated call do nothing, as when _ended closes
    // the session and _fail follows. The answer to Close is not waited for.
    if (session.isEmpty())
        return;
    bus.asyncCall(QDBusMessage::createMethodCall(PORTAL_SERVICE, session, SESSION_INTERFACE, QStringLiteral("Close")));
    session.clear();
}

} // namespace vexmira
