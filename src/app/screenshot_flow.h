#pragma once

#include "core/service_config.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

namespace vexmira {

class HistoryStore;
class PinBoard;
class RegionSelection;
class ScreenshotEditor;
class UploadWorker;
struct SelectedRegion;
struct UploadResult;

// The road of a screenshot: a region of the frozen desktop, the editor, text recognition, the private
// upload and the history entry. Uploads overlap freely; each reports on its own. The editor can also
// end a screenshot without the cloud: on the clipboard, in a file, or pinned on screen where the region
// was; none of these touches the service or the history.
class ScreenshotFlow : public QObject {
    Q_OBJECT
public:
    // `ocr_timeout_ms` bounds the text recognition of an upload.
    ScreenshotFlow(RegionSelection &selection, HistoryStore &history, ServiceConfig config, int ocr_timeout_ms,
                   QObject *parent = nullptr);
    // Waits for the uploads still running, so every upload that reached the cloud is in the history.
    ~ScreenshotFlow() override;

    // Asks for a region to capture.
    void start();
    // The token uploads are made with; empty when signed out.
    void set_session_token(const QString &token);
    // Where uploads go from now on.
    void set_config(const ServiceConfig &config_) { config = config_; }
    // The address of the upload that finished last.
    const std::optional<QString> &last_link() const { return last_url; }
    // Puts the last link on the clipboard and, where there is one, in the primary selection.
    void copy_last();

signals:
    // A screenshot editor opened (for the import hooks of the windows that feed it).
    void editor_opened(vexmira::ScreenshotEditor *editor);
    // True while an upload is being started, false when the road is back to idle.
    void uploading_changed(bool uploading);
    // An upload finished and is in the history under `url`.
    void uploaded(const QString &url);
    // An accepted screenshot found no session: the user has to sign in.
    void sign_in_needed();
    // The service refused the session token of an upload: the session is over.
    void session_rejected();
    void notice(const QString &title, const QString &message, bool error);

private:
    // Hands the freed pictures' pages back to the system once the event loop is back.
    void release_memory_soon();
    void _selected(const SelectedRegion &region);
    void _editor_accepted(const QPixmap &img);
    void _uploaded(const UploadResult &info, const QString &ocr_text);
    void _upload_failed(const QString &msg);

    RegionSelection &selection;
    HistoryStore &history;
    ServiceConfig config;
    int ocr_timeout_ms;
    QString session_token;
    // The screenshot editor opened last, while it is open.
    QPointer<ScreenshotEditor> editor;
    QSet<UploadWorker *> workers;
    std::optional<QString> last_url;
    PinBoard *pins = nullptr;
};

} // namespace vexmira
