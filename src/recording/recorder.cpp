#include "recording/recorder.h"

#include "recording/no_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>

namespace vexmira {

std::optional<QString> find_ffmpeg(bool installed, const QString &app_dir) {
    if (installed) {
        const QDir dir(app_dir.isEmpty() ? QCoreApplication::applicationDirPath() : app_dir);
        for (const QString &candidate : {dir.filePath(QStringLiteral("ffmpeg/ffmpeg.exe")),
                                         dir.filePath(QStringLiteral("ffmpeg.exe"))}) {
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QString> nvidia_flipping(std::optional<int> value, int timeout_ms) {
    if (WINDOWS)
        return std::nullopt;
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("nvidia-settings"));
    if (exe.isEmpty())
        return std::nullopt;

    const QStringList args =
        value ? QStringList{QStringLiteral("-a"), QStringLiteral("AllowFlipping=%1").arg(*value)}
              : QStringList{QStringLiteral("-q"), QStringLiteral("AllowFlipping"), QStringLiteral("-t")};
    QProcess settings;
    settings.setStandardInputFile(QProcess::nullDevice());
    settings.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    settings.start(exe, args);
    const auto remaining = [&] { return std::max<qint64>(1, timeout_ms - clock.elapsed()); };
    if (!settings.waitForStarted(int(remaining())))
        return std::nullopt;
    if (!settings.waitForFinished(int(remaining()))) {
        settings.kill();
        settings.waitForFinished(1000);
        return std::nullopt;
    }
    if (value || settings.exitStatus() != QProcess::NormalExit || settings.exitCode() != 0)
        return std::nullopt;
    const QString out = QString::fromUtf8(settings.readAllStandardOutput()).trimmed();
    if (out.isEmpty())
        return std::nullopt;
    return out.section(QLatin1Char('\n'), 0, 0).trimmed();
}

QStringList capture_args(const QRect &px, int w, int h, bool windows) {
    const QString x = QString::number(px.left());
    const QString y = QString::number(px.top());
    const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
    const QString fps = QString::number(FPS);
    if (windows) {
        return {QStringLiteral("-f"),          QStringLiteral("gdigrab"),
                QStringLiteral("-framerate"),  fps,
                QStringLiteral("-draw_mouse"), QStringLiteral("1"),
                QStringLiteral("-offset_x"),   x,
                QStringLiteral("-offset_y"),   y,
                QStringLiteral("-video_size"), size,
                QStringLiteral("-i"),          QStringLiteral("desktop")};
    }
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral(":0");
    // "-fpsprobesize 0": the frame rate is given, so FFmpeg need not read frames to measure it before it
    // writes any; otherwise a recording stopped within its first ~0.7 s holds no video at all.
    return {QStringLiteral("-f"),
            QStringLiteral("x11grab"),
            QStringLiteral("-framerate"),
            fps,
            QStringLiteral("-fpsprobesize"),
            QStringLiteral("0"),
            QStringLiteral("-draw_mouse"),
            QStringLiteral("1"),
            QStringLiteral("-video_size"),
            size,
            QStringLiteral("-i"),
            QStringLiteral("%1+%2,%3").arg(display, x, y)};
}

QSize even_size(const QSize &size) {
    return {size.width() & ~1, size.height() & ~1};
}

QStringList ffmpeg_args(const QRect &px, int w, int h, const QString &path, bool windows) {
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error")};
    args += capture_args(px, w, h, windows);
    // The grab's frame rate is otherwise guessed from the time stamps of its first frames, which on a
    // busy machine gives files of 28.75 or 29.08 frames per second; the output rate is fixed instead.
    args += {QStringLiteral("-r"), QString::number(FPS)};
    args += {QStringLiteral("-c:v"),
             QStringLiteral("libx264"),
             QStringLiteral("-preset"),
             PRESET,
             QStringLiteral("-crf"),
             QString::number(CRF),
             QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p"),
             QStringLiteral("-movflags"),
             QStringLiteral("+faststart"),
             path};
    return args;
}

QString failure_message(const QString &error_text, int status) {
    if (error_text.isEmpty())
        return QStringLiteral("FFmpeg exited with code %1").arg(status);
    QString tail = error_text.right(ERROR_TAIL);
    // Never start the message with half of a character outside the basic plane.
    if (tail.size() < error_text.size() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

namespace {

struct Box {
    QByteArray type;
    qint64 payload = 0; // where the contents start
    qint64 end = 0;     // one past the last byte
};

// Reads the header of the box at `pos`, which must end by `end`; false when it does not fit.
bool read_box(QIODevice &file, qint64 pos, qint64 end, Box &box) {
    if (end - pos < 8 || !file.seek(pos))
        return false;
    const QByteArray head = file.read(8);
    if (head.size() != 8)
        return false;
    quint64 size = qFromBigEndian<quint32>(head.constData());
    qint64 header = 8;
    if (size == 1) { // a 64-bit size follows the type
        const QByteArray large = file.read(8);
        if (large.size() != 8)
            return false;
        size = qFromBigEndian<quint64>(large.constData());
        header = 16;
    } else if (size == 0) { // the box runs to the end of its parent (the file)
        size = quint64(end - pos);
    }
    if (size < quint64(header) || size > quint64(end - pos))
        return false;
    box = {head.mid(4), pos + header, pos + qint64(size)};
    return true;
}

// The boxes that fill [begin, end) exactly, in order; absent when they do not.
std::optional<QList<Box>> read_boxes(QIODevice &file, qint64 begin, qint64 end) {
    QList<Box> boxes;
    for (qint64 pos = begin; pos < end;) {
        Box box;
        if (!read_box(file, pos, end, box))
            return std::nullopt;
        boxes.append(box);
        pos = box.end;
    }
    return boxes;
}

// Whether the trak box `trak` is a video track (its mdia/hdlr handler type is "vide"); absent when
// the track is not well-formed.
std::optional<bool> video_track(QIODevice &file, const Box &trak) {
    const std::optional<QList<Box>> parts = read_boxes(file, trak.payload, trak.end);
    if (!parts)
        return std::nullopt;
    for (const Box &mdia : *parts) {
        if (mdia.type != "mdia")
            continue;
        const std::optional<QList<Box>> media = read_boxes(file, mdia.payload, mdia.end);
        if (!media)
            return std::nullopt;
        for (const Box &hdlr : *media) {
            if (hdlr.type != "hdlr")
                continue;
            // Version and flags, a predefined word, then the handler type.
            if (hdlr.end - hdlr.payload < 12 || !file.seek(hdlr.payload + 8))
                return std::nullopt;
            const QByteArray handler = file.read(4);
            if (handler.size() != 4)
                return std::nullopt;
            return handler == "vide";
        }
    }
    return false;
}

// Whether the recording at `path` is certainly unusable: a well-formed MP4 without video.
bool file_without_video(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && mp4_video(file) == Mp4Video::absent;
}

} // namespace

Mp4Video mp4_video(QIODevice &file) {
    const qint64 size = file.size();
    const std::optional<QList<Box>> top = read_boxes(file, 0, size);
    if (!top || top->isEmpty() || top->front().type != "ftyp")
        return Mp4Video::unknown;
    bool media_data = false;
    for (const Box &box : *top)
        if (box.type == "mdat" && box.end > box.payload)
            media_data = true;
    if (!media_data)
        return Mp4Video::absent;
    bool index = false;
    for (const Box &moov : *top) {
        if (moov.type != "moov")
            continue;
        index = true;
        const std::optional<QList<Box>> parts = read_boxes(file, moov.payload, moov.end);
        if (!parts)
            return Mp4Video::unknown;
        for (const Box &trak : *parts) {
            if (trak.type != "trak")
                continue;
            const std::optional<bool> video = video_track(file, trak);
            if (!video)
                return Mp4Video::unknown;
            if (*video)
                return Mp4Video::present;
        }
    }
    // Media data without an index is what an interrupted FFmpeg leaves: perhaps repairable, so not
    // certainly unusable.
    return index ? Mp4Video::absent : Mp4Video::unknown;
}

Recorder::Recorder(QObject *parent, RecorderLimits limits_) : QObject(parent), limits(limits_) {
    poll.setInterval(limits.poll_interval_ms);
    connect(&poll, &QTimer::timeout, this, &Recorder::_check);
}

Recorder::~Recorder() {
    // The controller waits for the recorder before quitting; should it be destroyed mid-recording
    // anyway, FFmpeg still gets the chance to finish the file and flipping is switched back on.
    if (proc) {
        poll.stop();
        if (proc->state() != QProcess::NotRunning) {
            if (!stopping) {
                proc->write("q");
                proc->closeWriteChannel();
            }
            if (!proc->waitForFinished(limits.stop_timeout_ms)) {
                proc->terminate();
                if (!proc->waitForFinished(1000))
                    proc->kill();
            }
        }
        _restore();
    }
}

bool Recorder::start(const QRect &px, const QString &path_) {
    if (proc) {
        emit failed(QStringLiteral("A recording is already running"));
        return false;
    }
    const std::optional<QString> ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        emit failed(QStringLiteral("FFmpeg not found"));
        return false;
    }
    const QSize size = even_size(px.size());
    if (size.width() < 2 || size.height() < 2) {
        emit failed(QStringLiteral("Region too small"));
        return false;
    }
    const QStringList args = ffmpeg_args(px, size.width(), size.height(), path_);

    if (nvidia_flipping(std::nullopt, limits.nvidia_timeout_ms) == QStringLiteral("1")) {
        nvidia_flipping(0, limits.nvidia_timeout_ms);
        restore_flipping = true;
    }

    errfile = std::make_unique<QTemporaryFile>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("vexmira-ffmpeg-XXXXXX.log")));
    if (!errfile->open()) {
        const QString why = errfile->errorString();
        errfile.reset();
        _restore();
        emit failed(QStringLiteral("Could not start FFmpeg: ") + why);
        return false;
    }

    proc = new QProcess(this);
    proc->setProgram(*ffmpeg);
    proc->setArguments(args);
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(errfile->fileName());
    run_without_console(*proc);
    proc->start(QIODevice::ReadWrite);
    const bool started = proc->waitForStarted();
    // FFmpeg and the recorder hold the error file open; from here on it has no name, so nothing is
    // left behind whatever happens to the program.
    QFile::remove(errfile->fileName());
    if (!started) {
        const QString why = proc->errorString();
        delete proc;
        proc = nullptr;
        errfile.reset();
        _restore();
        emit failed(QStringLiteral("Could not start FFmpeg: ") + why);
        return false;
    }

    path = path_;
    stopping = false;
    poll.start();
    return true;
}

void Recorder::stop() {
    if (!proc || stopping || proc->state() == QProcess::NotRunning)
        return;
    stopping = true;
    // "q" asks FFmpeg to end the recording and finish the file.
    proc->write("q");
    proc->closeWriteChannel();
    QTimer::singleShot(limits.stop_timeout_ms, this, [target = QPointer<QProcess>(proc)] {
        if (target && target->state() != QProcess::NotRunning)
            target->terminate();
    });
}

void Recorder::_check() {
    if (!proc || proc->state() != QProcess::NotRunning)
        return;
    poll.stop();
    _restore();

    const int status = proc->exitStatus() == QProcess::CrashExit ? -proc->exitCode() : proc->exitCode();
    QString error_text;
    if (errfile) {
        errfile->seek(0);
        error_text = QString::fromUtf8(errfile->readAll()).trimmed();
        errfile.reset();
    }
    delete proc;
    proc = nullptr;
    stopping = false;

    // A non-empty file is a saved recording whatever the status, unless it certainly holds no video
    // (FFmpeg was asked to stop before it had captured a frame): that file is of no use and goes.
    const QFileInfo out(path);
    if (out.exists() && out.size() > 0 && !file_without_video(path)) {
        emit finished(path);
    } else if (out.exists() && out.size() > 0) {
        QFile::remove(path);
        emit failed(status == 0 ? NO_VIDEO_MESSAGE : failure_message(error_text, status));
    } else {
        emit failed(failure_message(error_text, status));
    }
}

void Recorder::_restore() {
    if (restore_flipping) {
        nvidia_flipping(1, limits.nvidia_timeout_ms);
        restore_flipping = false;
    }
}

} // namespace vexmira
