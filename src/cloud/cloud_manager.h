#pragma once

#include "cloud/cloud_jobs.h"
#include "cloud/cloud_preview.h"
#include "core/cloud_reply.h"
#include "core/http_client.h"
#include "core/private_fetch.h"
#include "core/service_config.h"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace vexmira {

class CloudTableWidget;
class LocalPane;
class ScreenshotEditor;
class UploadWorker;

// The window in which the user manages the files of the Vexmira cloud beside the local disk: storage
// summary, a searchable cloud table with a floating preview, the actions on a cloud file, the
// "My Computer" pane and transfers both ways. Close hides it; it keeps its list, cache and import
// target until its owner drops it.
class CloudFileManagerWindow : public QDialog {
    Q_OBJECT
public:
    explicit CloudFileManagerWindow(ServiceConfig config, const QIcon &icon,
                                    std::optional<QString> session_token = std::nullopt,
                                    QWidget *parent = nullptr);
    ~CloudFileManagerWindow() override;

    // Removes the downloads that an earlier run left (after a crash); run once at start, before any
    // window is made.
    static void remove_leftover_downloads();

    // Stores the token; nothing is reloaded.
    void set_session_token(const std::optional<QString> &token);
    // Shows, raises and activates the window, then refreshes (or asks the user to sign in).
    void show_front();
    // Reloads the file list and the storage summary.
    void refresh();
    // Remembers the editor that Import into Editor fills (without owning it), then show_front().
    void set_graphic_import_target(ScreenshotEditor *editor);

    void import_selected_into_editor();
    void open_selected();
    void save_selected();
    void share_selected();
    void revoke_selected();
    void rename_selected();
    void delete_selected();

    // Uploads local files (what a drop on the cloud table does).
    void upload_local_files(const QStringList &paths);
    // Downloads a cloud file into a local folder (what a drop on the tree does).
    void download_cloud_file(const QString &object_id, const QString &file_name, const QString &folder);

signals:
    // Sent once a listing has filled the table (after each successful refresh).
    void files_listed();
    // The service refused the session token (HTTP 401) on some request of this window.
    void session_rejected();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using RequestDone = std::function<void(const ServiceReply &)>;
    using FetchDone = std::function<void(const FetchResult &)>;
    using PreviewDone = std::function<void(const PreviewResult &)>;

    void build();
    // The one gate of every request: without a token or a usable path, a warning and nothing sent
    // (false).
    bool request(const QByteArray &method, const QString &path, std::optional<Json> body, RequestDone done);
    // A private fetch into memory; with `to_disk`, written to a new file of `downloads` instead
    // (`FetchResult::file`), which the caller moves into place or removes.
    void fetch(const QString &object_id, FetchDone done, bool to_disk = false);
    // A private fetch that delivers the hover preview, decoded and scaled on the pool.
    void fetch_preview(const QString &object_id, PreviewDone done);
    // A request sent with `sent_token` met HTTP 401.
    void token_refused(const QString &sent_token);

    void listing_done(const ServiceReply &reply);
    void storage_done(const ServiceReply &reply);
    void search_changed(const QString &text);
    void update_buttons();
    std::optional<Json> selected_file() const;
    static bool is_screenshot(const Json &record);
    void track_window(QWidget *window, bool refresh_on_return);

    // Hover preview.
    void cell_entered(int row);
    void forget_hover();
    void hover_timeout();
    void show_hover_image(const QString &object_id, const QImage &image);
    void place_preview();

    void inform(const QString &title, const QString &text);
    void warn(const QString &title, const QString &text);
    bool ask(const QString &title, const QString &text);

    const ServiceConfig config;
    std::optional<QString> session_token;
    Json files = Json::array();
    // Files fetched to disk wait here, closed to other users, until they are moved where the user chose;
    // in this user's cache folder, on the file system of the home folder where it can be.
    PrivateFolder downloads;
    QThreadPool pool;
    QSet<QObject *> pending_calls;
    QSet<QWidget *> editors;
    QPointer<ScreenshotEditor> import_target;
    bool import_target_set = false;
    QSet<UploadWorker *> upload_workers;
    quint64 refresh_serial = 0; // the newest refresh; the answers of older ones are dropped

    std::optional<QString> hovered_id;
    int hovered_row = -1;
    // The scaled previews shown lately, by object id, bounded in bytes (the least recently used go).
    PreviewCache hover_cache;
    QTimer hover_timer;

    QLabel *plan_label = nullptr;
    QLabel *storage_label = nullptr;
    QLabel *files_label = nullptr;
    QProgressBar *storage_bar = nullptr;
    LocalPane *local_pane = nullptr;
    QLineEdit *search = nullptr;
    CloudTableWidget *table = nullptr;
    QLabel *preview = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *open_button = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *rename_button = nullptr;
    QPushButton *share_button = nullptr;
    QPushButton *revoke_button = nullptr;
    QPushButton *delete_button = nullptr;
};

} // namespace vexmira
