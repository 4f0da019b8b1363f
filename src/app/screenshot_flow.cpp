#include "app/screenshot_flow.h"

#include "app/pin_window.h"
#include "app/region_selection.h"
#include "app/stamp.h"
#include "capture/desktop_grab.h"
#include "cloud/upload_worker.h"
#include "core/app_info.h"
#include "core/memory_release.h"
#include "editor/image_export.h"
#include "editor/screenshot_editor.h"
#include "history/history_store.h"
#include "text/ocr.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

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

ScreenshotFlow::ScreenshotFlow(RegionSelection &selection_, HistoryStore &history_, ServiceConfig config_,
                               int ocr_timeout_ms_, QObject *parent)
    : QObject(parent), selection(selection_), history(history_), config(std::move(config_)),
      ocr_timeout_ms(ocr_timeout_ms_) {
    pins = new PinBoard(this);
    connect(pins, &PinBoard::notice, this, &ScreenshotFlow::notice);
    connect(pins, &PinBoard::pin_closed, this, &ScreenshotFlow::release_memory_soon);
    connect(&selection, &RegionSelection::selected, this, [this](const SelectedRegion &region) {
        if (region.purpose == RegionPurpose::Screenshot)
            _selected(region);
    });
}

ScreenshotFlow::~ScreenshotFlow() {
    // Uploads still running are finished and their results recorded, so no upload that reached the
    // cloud is missing from the history (and a running thread must not be destroyed). When the program
    // quits, their transfers are cut short: a failure then is the quitting, not news for the user.
    for (UploadWorker *worker : std::as_const(workers)) {
        disconnect(worker, &UploadWorker::error, this, nullptr);
        worker->wait();
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ScreenshotFlow::start() {
    selection.request({RegionPurpose::Screenshot, editor.data()});
}

void ScreenshotFlow::set_session_token(const QString &token) {
    session_token = token;
}

void ScreenshotFlow::_selected(const SelectedRegion &region) {
    const QPixmap picture = region.canvas.copy(to_pixels(region.rect, region.canvas.devicePixelRatio()));
    auto *ed = new ScreenshotEditor(picture);
    editor = ed;
    ed->setAttribute(Qt::WA_DeleteOnClose);
    emit editor_opened(ed);
    connect(ed, &ScreenshotEditor::accepted, this, &ScreenshotFlow::_editor_accepted);
    connect(ed, &ScreenshotEditor::cancelled, this, [this] { emit uploading_changed(false); });
    // The ends without the cloud: nothing is uploaded and the history stays as it is.
    connect(ed, &ScreenshotEditor::image_copied, this,
            [this] { emit notice(APP_NAME, QStringLiteral("Screenshot copied to the clipboard."), false); });
    connect(ed, &ScreenshotEditor::image_saved, this,
            [this](const QString &path) { emit notice(APP_NAME, saved_message(path), false); });
    // The pin covers the region the picture was cut from, in logical global coordinates.
    const QRect place = region.rect.translated(region.virt.topLeft());
    connect(ed, &ScreenshotEditor::pin_requested, this,
            [this, place](const QImage &image) { pins->pin(image, place); });
    // `editor` is a guarded pointer and clears itself; a window hidden for the capture comes back
    // when the editor closes, whether the screenshot was uploaded or not.
    const QPointer<QWidget> hidden = region.hidden_window;
    connect(ed, &QObject::destroyed, this, [this, hidden] {
        restore_window(hidden);
        release_memory_soon();
    });
    ed->show_front();
}

void ScreenshotFlow::_editor_accepted(const QPixmap &img) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG")) {
        emit notice(APP_NAME, QStringLiteral("Could not encode screenshot"), true);
        return;
    }
    if (session_token.isEmpty()) {
        emit uploading_changed(false);
        emit notice(APP_NAME, QStringLiteral("Please log in to your Vexmira account before uploading."), true);
        emit sign_in_needed();
        return;
    }
    auto *worker = new UploadWorker(config, png, QStringLiteral("vexmira_") + stamp() + QStringLiteral(".png"),
                                    session_token, this);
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
    connect(worker, &UploadWorker::session_rejected, this, &ScreenshotFlow::session_rejected);
    connect(worker, &UploadWorker::error, this, &ScreenshotFlow::_upload_failed);
    connect(worker, &QThread::finished, this, [this, worker] {
        workers.remove(worker);
        worker->deleteLater();
        release_memory_soon();
    });
    worker->start();
    emit uploading_changed(true);
}

void ScreenshotFlow::release_memory_soon() {
    // Once the event loop is back, what the closed window or the ended upload held has been freed.
    QTimer::singleShot(0, this, [] { release_free_memory(); });
}

void ScreenshotFlow::_uploaded(const UploadResult &info, const QString &ocr_text) {
    if (info.url.isEmpty()) {
        _upload_failed(QStringLiteral("Vexmira Cloud did not return a screenshot location."));
        return;
    }
    last_url = info.url;
    const SaveResult saved = history.add(info.url, ocr_text, reply_text(info.created_at),
                                         reply_text(info.expires_at), reply_text(info.plan));
    emit uploading_changed(false);
    emit uploaded(info.url);
    if (!saved) {
        // The upload itself succeeded: say so, and say that the history could not keep it.
        emit notice(APP_NAME,
                    QStringLiteral("Screenshot saved privately to Vexmira Cloud, but the history could not be "
                                   "written: ") +
                        saved.error,
                    true);
        return;
    }
    emit notice(APP_NAME, QStringLiteral("Screenshot saved privately to Vexmira Cloud."), false);
}

void ScreenshotFlow::_upload_failed(const QString &msg) {
    emit uploading_changed(false);
    emit notice(QStringLiteral("Upload failed"), msg, true);
}

void ScreenshotFlow::copy_last() {
    if (!last_url)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(*last_url);
    if (clipboard->supportsSelection())
        clipboard->setText(*last_url, QClipboard::Selection);
}

} // namespace vexmira
