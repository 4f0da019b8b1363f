#pragma once

#include "core/service_config.h"

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QApplication;

namespace vexmira {

class AccountDialog;
class CloudFileManagerWindow;
class CommandServer;
class DocumentEditors;
class HistoryStore;
class HistoryWindow;
class RecordFlow;
class RegionSelection;
class ScreenshotEditor;
class ScreenshotFlow;
class TrayMenu;
class Updater;
class WinHotkeys;

// The hub of a running instance. It creates the long-lived parts (history store, region selection,
// the screenshot and recording flows, the document editors, the updater, the tray menu, the command channel and,
// on Windows, the hotkeys), wires them together, dispatches command words, keeps the session token
// and opens the tool windows on first use.
class VexmiraApp : public QObject {
    Q_OBJECT
public:
    // `config` says where the web service lives; `ocr_timeout_ms` bounds the text recognition of an
    // upload.
    explicit VexmiraApp(QApplication *app, bool announce = false,
                        ServiceConfig config = ServiceConfig::from_environment(), int ocr_timeout_ms = 30000);
    ~VexmiraApp() override;

    // Runs the command word `cmd` ("shot", "record", "history", "quit"); other words do nothing.
    void handle_command(const QString &cmd);

    void screenshot();
    void toggle_record();
    void show_account();
    // Creates the History window on first use and brings it to the front; it lives until the end.
    void show_history();
    // Opens the Cloud File Manager (one window, kept while it lives) with the current session token.
    void show_cloud_manager();
    void show_doc(const QString &filename, const QString &title);
    void show_about();
    void quit();

    // A tray balloon, with the warning icon when `error`.
    void notify(const QString &title, const QString &msg, bool error = false);

signals:
    // Every balloon the controller shows, for whoever watches the tray.
    void notified(const QString &title, const QString &msg, bool error);

private:
    void _build_menu();
    void _tray_clicked();
    void _message_clicked();
    void _announce();
    void _account_authenticated(const QString &token, const QVariant &expires_at);
    // The service refused the token somewhere: forget it everywhere and offer Sign In again.
    void _session_rejected();
    // The user chose another server in the Account dialog (which has signed out itself).
    void _server_changed(const QString &site);
    // The Cloud File Manager, made on first use, holding the current token.
    CloudFileManagerWindow *_cloud_manager();
    void _import_history_into_editor(ScreenshotEditor *editor);
    void _import_cloud_into_editor(ScreenshotEditor *editor);

    // Fields in the order construction sets them.
    QApplication *app;
    ServiceConfig config;
    QString videos_dir;
    HistoryStore *history = nullptr;
    // The session lives in memory only: every start begins signed out.
    std::optional<QString> session_token;
    bool wayland = false;
    QIcon icon_idle;
    QIcon icon_rec;
    RegionSelection *selection = nullptr;
    ScreenshotFlow *shot = nullptr;
    RecordFlow *record = nullptr;
    DocumentEditors *documents = nullptr;
    Updater *updater = nullptr;
    WinHotkeys *hotkeys = nullptr;
    TrayMenu *tray = nullptr;
    CommandServer *server = nullptr;
    HistoryWindow *history_win = nullptr;
    QPointer<AccountDialog> account_win;
    QPointer<CloudFileManagerWindow> cloud_manager_win;
    QPointer<QMessageBox> about_box;
};

} // namespace vexmira
