// The road of a screen recording: select a region, record it with FFmpeg behind a red frame, and
// report the saved file.
#include "app/vexmira_app.h"

#include "capture/desktop_grab.h"
#include "capture/recording_frame.h"
#include "core/app_info.h"
#include "recording/recorder.h"

#include <QAction>
#include <QDir>

namespace vexmira {

void VexmiraApp::toggle_record() {
    if (recorder->active()) {
        recorder->stop();
        return;
    }
    if (wayland) {
        _warn_wayland();
        return;
    }
    _select(QStringLiteral("Drag to record  •  Esc to cancel"), &VexmiraApp::_record_selected, false);
}

void VexmiraApp::_record_selected(const QPixmap &canvas, const QRect &virt, const QRect &rect) {
    const QRect global = rect.translated(virt.topLeft());
    const QRect px = native_rect(global, canvas.devicePixelRatio());
    const QString path =
        QDir(videos_dir).filePath(QStringLiteral("vexmira_") + stamp() + QStringLiteral(".mp4"));
    if (!recorder->start(px, path))
        return; // the recorder has already reported the failure
    frame = std::make_unique<RecordingFrame>(global);
    tray->setIcon(icon_rec);
    tray->setToolTip(APP_NAME + QStringLiteral(": recording — click to stop"));
    act_rec->setText(_label(QStringLiteral("Stop recording"), QStringLiteral("record")));
    if (act_shot)
        act_shot->setEnabled(false);
}

void VexmiraApp::_reset_record_ui() {
    if (frame) {
        frame->close();
        frame.reset();
    }
    tray->setIcon(icon_idle);
    tray->setToolTip(_idle_tip());
    act_rec->setText(_label(QStringLiteral("Record region"), QStringLiteral("record")));
    if (act_shot)
        act_shot->setEnabled(true);
}

void VexmiraApp::_record_saved(const QString &path) {
    _reset_record_ui();
    notify(QStringLiteral("Recording saved"), path);
}

void VexmiraApp::_record_failed(const QString &msg) {
    _reset_record_ui();
    notify(QStringLiteral("Recording failed"), msg, true);
}

} // namespace vexmira
