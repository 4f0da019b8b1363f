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
    return {QStringLiteral("-f"),          QStringLiteral("x11grab"),
            QStringLiteral("-framerate"),  fps,
            QStringLiteral("-draw_mouse"), QStringLiteral("1"),
            QStringLiteral("-video_size"), size,
            QStringLiteral("-i"),          QStringLiteral("%1+%2,%3").arg(display, x, y)};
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

    const QFileInfo out(path);
    if (out.exists() && out.size() > 0)
        emit finished(path);
    else
        emit failed(failure_message(error_text, status));
}

void Recorder::_restore() {
    if (restore_flipping) {
        nvidia_flipping(1, limits.nvidia_timeout_ms);
        restore_flipping = false;
    }
}

} // namespace vexmira
