#pragma once

#include <QString>

class QWidget;

namespace vexmira {

// The file of the module that holds the video viewer and Qt Multimedia on Linux.
inline constexpr const char *VIDEO_VIEWER_MODULE = "vexmira-viewer.so";
// The function the module exports that makes the viewer window.
inline constexpr const char *VIDEO_VIEWER_FACTORY = "vexmira_make_video_viewer";

// Makes the video viewer window for `path` (a top-level window that deletes itself when closed). On
// Linux the viewer and the multimedia libraries live in a module loaded on the first call, so a start
// maps none of them; on Windows the viewer is linked in. Returns nullptr with `error` set when the
// module cannot be loaded.
QWidget *make_video_viewer(const QString &path, QString *error);

} // namespace vexmira
