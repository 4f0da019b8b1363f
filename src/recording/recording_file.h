#pragma once

#include <QString>

class QIODevice;

namespace vexmira {

// Whether an MP4 file holds video, as far as its boxes tell without decoding anything.
enum class Mp4Video {
    present, // a video track and media data
    absent,  // a well-formed MP4 certainly without video: no media data, or an index without a video track
    unknown, // not an MP4 or not well-formed (for example cut off): nothing certain
};

// Reads the top-level boxes of the MP4 in `file` and, inside moov, each trak's mdia/hdlr handler type.
// Only box headers and handler types are read, so the cost does not grow with the length of the video.
Mp4Video mp4_video(QIODevice &file);

// Whether the file at `path` is certainly unusable: a well-formed MP4 without video.
bool file_without_video(const QString &path);

// Whether `path` holds a saved recording: a non-empty file that is not certainly without video.
bool holds_recording(const QString &path);

// Removes what a failed recording left at `path`; true when nothing is left there.
bool discard_recording(const QString &path);

// The path for a recording started at `stamp` in `dir`: "vexmira_<stamp>.mp4", or, when something of
// that name is there already (a recording started in the same second), the first free one of
// "vexmira_<stamp>_2.mp4", "vexmira_<stamp>_3.mp4", ...
QString free_recording_path(const QString &dir, const QString &stamp);

} // namespace vexmira
