#pragma once

#include "core/app_info.h"
#include "core/app_paths.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexmira {

// How FFmpeg encodes: frames per second, x264 constant rate factor and preset.
inline constexpr int FPS = 30;
inline constexpr int CRF = 23;
inline const QString PRESET = QStringLiteral("veryfast");

// How much of FFmpeg's error output a failure shows.
inline constexpr int ERROR_TAIL = 400;

// The FFmpeg executable to run, or absent. The installed package first looks beside its executable
// (`app_dir`) for ffmpeg/ffmpeg.exe and ffmpeg.exe; then the executable search path is searched.
std::optional<QString> find_ffmpeg(bool installed = installed_package(), const QString &app_dir = {});

// The input half of FFmpeg's command line for the region `px` (native pixels) grabbed at `w` x `h`.
// On Linux the input is DISPLAY (":0" when unset) followed by "+left,top".
QStringList capture_args(const QRect &px, int w, int h, bool windows = WINDOWS);

// Every argument after the executable: options, capture input, output frame rate, encoder settings and
// `path` last.
QStringList ffmpeg_args(const QRect &px, int w, int h, const QString &path, bool windows = WINDOWS);

// The message of a recording that ended without a file: the end of FFmpeg's error text, or its status.
QString failure_message(const QString &error_text, int status);

} // namespace vexmira
