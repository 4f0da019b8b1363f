#pragma once

#include "core/service_config.h"

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QApplication;
class QLocalServer;
class QMenu;
class QWidget;

namespace vexmira {

class AccountDialog;
class HistoryStore;
class RecordingFrame;
class Recorder;
class RegionSelector;
class ScreenshotEditor;
class UploadWorker;
class WinHotkeys;
struct UploadResult;

// The folders searched for the shipped documents, in order: "docs" beside the executable,
// /usr/share/doc/vexmira, and the project root of a development run.
QStringList doc_dirs();
inline const QString MANUAL_FILE = QStringLiteral("Vexmira-User-Manual.txt");
inline const QString EULA_FILE = QStringLiteral("EULA.txt");

// True in a Wayland session: XDG_SESSION_TYPE says "wayland", or WAYLAND_DISPLAY is set and the
// session type is not "x11".
bool is_wayland(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The environment `xdg-open` gets from the installed package: the user's own library search path
// (LD_LIBRARY_PATH_ORIG) instead of the one the package's launcher set for the program.
QProcessEnvironment open_environment(const QProcessEnvironment &env);

// The first existing `filename` in `dirs`, or empty.
QString find_doc(const QStringList &dirs, const QString &filename);

// Local time now as "%Y-%m-%d_%H-%M-%S", used in the names of uploads and recordings.
QString stamp();

// The hub of a running instance: tray icon and menu, the single-instance server, the tool windows,
// the session token and the flows that tie the subsystems together.
class VexmiraApp : public QObject {
    Q_OBJECT
public:
    // What a selection hands on: the desktop snapshot, its virtual desktop rectangle and the chosen
    // rectangle in overlay coordinates.
    using OnSelected = void (VexmiraApp::*)(const QPixmap &canvas, const QRect &virt, const QRect &rect);

    // `config` says where the web service lives; `ocr_timeout_ms` bounds the text recognition of an
    // upload.
    explicit VexmiraApp(QApplication *app, bool announce = false,
                        ServiceConfig config = ServiceConfig::from_environment(), int ocr_timeout_ms = 30000);
    ~VexmiraApp() override;

    void notify(const QString &title, const QString &msg, bool error = false);
    void show_doc(const QString &filename, const QString &title);
    void show_about();
    void quit();
    void handle_command(const QString &cmd);

    void toggle_record();
    void screenshot();
    void show_account();
    void new_document();
    void open_editor_file();
    void open_advanced_editor();

    // Read by tests and by the flows.
    QSystemTrayIcon *tray_icon() const { return tray; }
    QMenu *tray_menu() const { return menu; }
    QMessageBox *about() const { return about_box; }
    QLocalServer *local_server() const { return server; }
    RegionSelector *current_selector() const;
    Recorder *current_recorder() const { return recorder; }
    RecordingFrame *current_frame() const { return frame.get(); }
    QAction *shot_action() const { return act_shot; }
    QAction *record_action() const { return act_rec; }
    const QString &recordings_dir() const { return videos_dir; }
    // The window of the current screenshot editor, if one is open.
    QWidget *current_editor_window() const;
    ScreenshotEditor *current_editor() const;
    AccountDialog *account_dialog() const;
    HistoryStore *history_store() const { return history; }
    QAction *copy_action() const { return act_copy; }
    const std::optional<QString> &last_link() const { return last_url; }
    int running_uploads() const { return int(workers.size()); }
    const QSet<ScreenshotEditor *> &document_editors() const { return _document_editors; }

signals:
    // Every balloon the controller shows, for whoever watches the tray (and for tests).
    void notified(const QString &title, const QString &msg, bool error);

private:
    void _build_tray();
    void _start_server();
    void _on_connection();
    void _tray_clicked(QSystemTrayIcon::ActivationReason reason);
    void _message_clicked();
    void _open(const QString &path);
    void _warn_wayland();
    void _announce();
    QString _label(const QString &text, const QString &cmd) const;
    QString _idle_tip() const;

    // Selection shared by the screenshot and recording flows.
    void _select(const QString &hint, OnSelected on_selected, bool capture_modal = false);
    void _go(const QString &hint, OnSelected on_selected, bool capture_modal);
    void _capture_modal_now(QWidget *modal, const QString &hint, OnSelected on_selected, bool deferred);
    void _refuse_while_modal(QWidget *blocking);
    // Captures an open modal dialog (when `capture_modal`) or refuses while an application-modal one
    // is open; true when it did either.
    bool _take_modal_or_refuse(const QString &hint, OnSelected on_selected, bool capture_modal,
                               bool deferred);
    void _start_selector(const QPixmap &canvas, const QRect &virt, const QString &hint,
                         OnSelected on_selected);
    QWidget *_active_modal_widget() const;
    QWidget *_blocking_modal_widget() const;
    void _dismiss_modal_after_snapshot(QWidget *modal);
    void _hide_capture_owner(QWidget *modal);
    void _restore_capture_owner();

    // Screenshot flow.
    void _shot_selected(const QPixmap &canvas, const QRect &virt, const QRect &rect);
    void _editor_cancelled();
    void _editor_accepted(const QPixmap &img);
    void _uploaded(const UploadResult &info, const QString &ocr_text);
    void _upload_failed(const QString &msg);
    void _copy_last();

    // Windows.
    void _account_authenticated(const QString &token, const QVariant &expires_at);
    void _show_document_editor(const QPixmap &pixmap, const QString &title);

    // Recording flow.
    void _record_selected(const QPixmap &canvas, const QRect &virt, const QRect &rect);
    void _reset_record_ui();
    void _record_saved(const QString &path);
    void _record_failed(const QString &msg);

    // Fields in the order construction sets them.
    QApplication *app;
    ServiceConfig config;
    int ocr_timeout_ms;
    QString videos_dir;
    QPointer<RegionSelector> selector;
    QPointer<ScreenshotEditor> editor;
    std::unique_ptr<RecordingFrame> frame;
    QPointer<QWidget> _capture_hidden_window;
    QSet<UploadWorker *> workers;
    std::optional<QString> last_url;
    HistoryStore *history = nullptr;
    QPointer<AccountDialog> account_win;
    QPointer<QMessageBox> about_box;
    // The session lives in memory only: every start begins signed out.
    std::optional<QString> session_token;
    bool wayland = false;
    QIcon icon_idle;
    QIcon icon_rec;
    Recorder *recorder = nullptr;
    WinHotkeys *hotkeys = nullptr;
    QSystemTrayIcon *tray = nullptr;
    QMenu *menu = nullptr;
    QAction *act_shot = nullptr;
    QAction *act_rec = nullptr;
    QAction *act_copy = nullptr;
    QLocalServer *server = nullptr;
    QSet<ScreenshotEditor *> _document_editors;
};

} // namespace vexmira
