// The entry point of the video viewer module: the program loads the module when the first video is
// opened and makes each window through this function.

#include "recording/video_viewer.h"

extern "C" Q_DECL_EXPORT QWidget *vexmira_make_video_viewer(const QString &path) {
    return new vexmira::VexmiraVideoViewer(path, nullptr);
}
