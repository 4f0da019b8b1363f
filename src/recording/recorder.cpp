#include "recording/recorder.h"

#include "recording/ffmpeg_command.h"
#include "recording/child_process.h"
#include "recording/recording_file.h"
#include "recording/screen_region.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>

namespace vexmira {

namespace {

// How long a program that was asked to terminate gets before it is killed.
constexpr int KILL_GRACE_MS = 1000;

} // namespace

Recorder::Recorder(QObject *parent, RecorderLimits limits_) : RegionRecorder(parent), limits(limits_) {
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
                end_unanswered(*proc);
                if (!proc->waitForFinished(KILL_GRACE_MS))
                    proc->kill();
            }
        }
        _restore();
    }
}

bool Recorder::record(const QRect &, const QRect &px, const QString &path_) {
    return start(px, path_);
}

bool Recorder::start(const QRect &px, const QString &path_) {
    if (proc)
        return false; // refused without a word: the running recording and its outcome are untouched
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
    QTimer::singleShot(limits.stop_timeout_ms, this, [this, target = QPointer<QProcess>(proc)] {
        if (!target || target->state() == QProcess::NotRunning)
            return;
        end_unanswered(*target);
        // A program that ignores the request as well is ended for good, so a stop always ends.
        QTimer::singleShot(KILL_GRACE_MS, this, [target] {
            if (target && target->state() != QProcess::NotRunning)
                target->kill();
        });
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
    // (FFmpeg was asked to stop before it had captured a frame). A failed recording leaves nothing
    // behind, neither an empty file nor one without video, so the folder holds only playable files.
    if (holds_recording(path)) {
        emit finished(path);
        return;
    }
    const bool written = QFileInfo(path).size() > 0;
    discard_recording(path);
    emit failed(written && status == 0 ? NO_VIDEO_MESSAGE : failure_message(error_text, status));
}

void Recorder::_restore() {
    if (restore_flipping) {
        nvidia_flipping(1, limits.nvidia_timeout_ms);
        restore_flipping = false;
    }
}

} // namespace vexmira
