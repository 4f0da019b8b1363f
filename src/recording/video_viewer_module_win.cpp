#include "recording/video_viewer_module.h"

#include "recording/video_viewer.h"

namespace vexmira {

// The viewer is linked into the program on Windows.
QWidget *make_video_viewer(const QString &path, QString *) {
    return new VexmiraVideoViewer(path, nullptr);
}

} // namespace vexmira
