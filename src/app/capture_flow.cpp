// The road of a screenshot: select a region on the frozen desktop, edit it, recognise its text,
// upload it privately and record it in the history.
#include "app/vexmira_app.h"

#include "capture/desktop_grab.h"
#include "cloud/upload_worker.h"
#include "core/app_info.h"
#include "editor/screenshot_editor.h"
#include "history/history_store.h"
#include "recording/recorder.h"
#include "text/ocr.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>

namespace vexmira {

namespace {

// A member of the upload reply as the history stores it: text as it came, absent for null or missing.
std::optional<QString> reply_text(const Json &value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

QWidget *VexmiraApp::current_editor_window() const {
    return editor;
}

void VexmiraApp::screenshot() {
    if (wayland) {
        _warn_wayland();
        return;
    }
    if (recorder->active())
        return;
    _select(QStringLiteral("Drag to capture  •  Esc to cancel"), &VexmiraApp::_shot_selected, true);
}

void VexmiraApp::_shot_selected(const QPixmap &canvas, const QRect &virt, const QRect &rect) {
    Q_UNUSED(virt);
    const QPixmap region = canvas.copy(to_pixels(rect, canvas.devicePixelRatio()));
    auto *ed = new ScreenshotEditor(region);
    editor = ed;
    ed->setAttribute(Qt::WA_DeleteOnClose);
    connect(ed, &ScreenshotEditor::accepted, this, &VexmiraApp::_editor_accepted);
    connect(ed, &ScreenshotEditor::cancelled, this, &VexmiraApp::_editor_cancelled);
    connect(ed, &QObject::destroyed, this, [this] {
        // `editor` is a guarded pointer and clears itself; the hidden owner comes back either way.
        _restore_capture_owner();
    });
    ed->show_front();
}

void VexmiraApp::_editor_cancelled() {
    tray->setToolTip(_idle_tip());
}

void VexmiraApp::_editor_accepted(const QPixmap &img) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG")) {
        notify(APP_NAME, QStringLiteral("Could not encode screenshot"), true);
        return;
    }
    if (!session_token || session_token->isEmpty()) {
        tray->setToolTip(_idle_tip());
        notify(APP_NAME, QStringLiteral("Please log in to your Vexmira account before uploading."), true);
        show_account();
        return;
    }
    auto *worker = new UploadWorker(
        config, png, QStringLiteral("vexmira_") + stamp() + QStringLiteral(".png"), *session_token, this);
    // Text recognition blocks the GUI thread for at most its time limit; a failure uploads no text.
    QString ocr_text;
    try {
        ocr_text = extract_text(img.toImage(), ocr_timeout_ms);
    } catch (const OCRError &) {
        ocr_text.clear();
    }
    workers.insert(worker);
    connect(worker, &UploadWorker::done, this,
            [this, ocr_text](const UploadResult &result) { _uploaded(result, ocr_text); });
    connect(worker, &UploadWorker::error, this, &VexmiraApp::_upload_failed);
    connect(worker, &QThread::finished, this, [this, worker] {
        workers.remove(worker);
        worker->deleteLater();
    });
    worker->start();
    tray->setToolTip(APP_NAME + QStringLiteral(": uploading…"));
}

void VexmiraApp::_uploaded(const UploadResult &info, const QString &ocr_text) {
    if (info.url.isEmpty()) {
        _upload_failed(QStringLiteral("Vexmira Cloud did not return a screenshot location."));
        return;
    }
    last_url = info.url;
    act_copy->setEnabled(true);
    const SaveResult saved = history->add(info.url, ocr_text, reply_text(info.created_at),
                                          reply_text(info.expires_at), reply_text(info.plan));
    tray->setToolTip(_idle_tip());
    if (!saved) {
        // The upload itself succeeded: say so, and say that the history could not keep it.
        notify(APP_NAME,
               QStringLiteral("Screenshot saved privately to Vexmira Cloud, but the history could not be "
                              "written: ") +
                   saved.error,
               true);
        return;
    }
    notify(APP_NAME, QStringLiteral("Screenshot saved privately to Vexmira Cloud."));
}

void VexmiraApp::_upload_failed(const QString &msg) {
    tray->setToolTip(_idle_tip());
    notify(QStringLiteral("Upload failed"), msg, true);
}

void VexmiraApp::_copy_last() {
    if (!last_url)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(*last_url);
    if (clipboard->supportsSelection())
        clipboard->setText(*last_url, QClipboard::Selection);
}

} // namespace vexmira
