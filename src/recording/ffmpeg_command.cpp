#include "recording/ffmpeg_command.h"

#include "recording/screen_region.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
            x11_grab_input(px)};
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

} // namespace vexmira
