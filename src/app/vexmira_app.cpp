#include "app/vexmira_app.h"

#include "app/about_box.h"
#include "app/desktop.h"
#include "app/document_editors.h"
#include "app/hotkeys.h"
#include "app/record_flow.h"
#include "recording/region_recorder.h"
#include "app/region_selection.h"
#include "app/screenshot_flow.h"
#include "app/single_instance.h"
#include "app/tray_menu.h"
#include "capture/desktop_grabber.h"
#include "capture/platform_win.h"
#include "cloud/account_dialog.h"
#include "cloud/cloud_manager.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/http_client.h"
#include "core/memory_release.h"
#include "editor/image_export.h"
#include "editor/screenshot_editor.h"
#include "history/history_store.h"
#include "history/history_window.h"
#include "look/colors.h"
#include "look/icons.h"
#include "update/updater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace vexmira {

VexmiraApp::VexmiraApp(QApplication *app_, bool announce, ServiceConfig config_, int ocr_timeout_ms)
    : QObject(nullptr), app(app_), config(std::move(config_)) {
    videos_dir = loc(QStandardPaths::MoviesLocation, APP_NAME);
    // Private pictures that a crash left on disk go now, not when History or the Cloud File Manager is
    // next used.
    HistoryWindow::remove_leftover_pictures();
    CloudFileManagerWindow::remove_leftover_downloads();
    history = new HistoryStore(config, this);
    wayland = is_wayland();
    icon_idle = make_icon();
    icon_rec = make_icon(RECORD_RED);

    // The way to the still picture is the session's, chosen once here.
    selection = new RegionSelection(this, make_desktop_grabber(wayland));
    connect(selection, &RegionSelection::notice, this, &VexmiraApp::notify);

    shot = new ScreenshotFlow(*selection, *history, config, ocr_timeout_ms, this);
    connect(shot, &ScreenshotFlow::notice, this, &VexmiraApp::notify);
    connect(shot, &ScreenshotFlow::sign_in_needed, this, &VexmiraApp::show_account);
    connect(shot, &ScreenshotFlow::session_rejected, this, &VexmiraApp::_session_rejected);

    record = new RecordFlow(*selection, videos_dir, make_region_recorder(wayland), this);
    connect(record, &RecordFlow::notice, this, &VexmiraApp::notify);

    documents = new DocumentEditors(this);
    // Every editor, of a screenshot or a document, can import a picture from the history and from the
    // cloud.
    const auto set_import_hooks = [this](ScreenshotEditor *editor) {
        editor->import_from_history = [this](ScreenshotEditor *target) { _import_history_into_editor(target); };
        editor->import_from_cloud = [this](ScreenshotEditor *target) { _import_cloud_into_editor(target); };
    };
    connect(documents, &DocumentEditors::editor_opened, this, set_import_hooks);
    connect(shot, &ScreenshotFlow::editor_opened, this, set_import_hooks);

    // Checks 60 s after start and then daily; closes the program through `quit` to be replaced.
    UpdaterSetup update_setup;
    update_setup.config = config;
    updater = new Updater([this] { quit(); }, update_setup, this);
    connect(updater, &Updater::state_set_aside, this, [this](const QString &path) {
        notify(APP_NAME, QStringLiteral("The update settings could not be read and were kept as ") + path +
                             QStringLiteral("."), true);
    });

#ifdef Q_OS_WIN
    hotkeys = new WinHotkeys(app, system_hotkey_api(), this);
    connect(hotkeys, &WinHotkeys::triggered, this, &VexmiraApp::handle_command);
#endif

    tray = new TrayMenu(icon_idle, icon_rec, hotkeys ? hotkeys->labels() : QMap<QString, QString>(), this);
    _build_menu();
    connect(tray, &TrayMenu::clicked, this, &VexmiraApp::_tray_clicked);
    connect(tray, &TrayMenu::message_clicked, this, &VexmiraApp::_message_clicked);
    connect(shot, &ScreenshotFlow::uploading_changed, tray, &TrayMenu::set_uploading);
    connect(shot, &ScreenshotFlow::uploaded, tray, [this] { tray->set_enabled(QStringLiteral("copy"), true); });
    connect(shot, &ScreenshotFlow::uploaded, this, [this] {
        if (cloud_manager_win)
            cloud_manager_win->refresh();
        if (history_win)
            history_win->refresh();
    });
    connect(record, &RecordFlow::recording_changed, tray, &TrayMenu::set_recording);
    tray->show();

    // The history never stops the program: a folder that cannot be made is tried again by every save,
    // and a file that did not load is kept aside before the first save over its name.
    if (!history->start_error().isEmpty())
        QTimer::singleShot(0, this, [this] {
            notify(APP_NAME,
                   history->start_error() + QStringLiteral(". Uploads are not recorded in the history until it "
                                                           "can be created; Vexmira tries again with each upload."),
                   true);
        });
    connect(history, &HistoryStore::set_aside, this, [this](const QString &moved_to, const QString &reason) {
        notify(APP_NAME,
               QStringLiteral("The history file could not be read (%1). It was kept as %2, and a new history "
                              "was started.")
                   .arg(reason, QDir::toNativeSeparators(moved_to)),
               true);
    });

    // The picture copied last outlives the program where the desktop runs a clipboard manager.
    connect(app, &QCoreApplication::aboutToQuit, this, &settle_clipboard_for_quit);

    server = new CommandServer(server_address(), this);
    connect(server, &CommandServer::received, this, &VexmiraApp::handle_command);

    if (WINDOWS && hotkeys && (announce || !hotkeys->failed().isEmpty()))
        QTimer::singleShot(1500, this, &VexmiraApp::_announce);
    // A Wayland session without a way to capture the screen is told so shortly after start.
    if (wayland)
        QTimer::singleShot(1500, selection, &RegionSelection::check_session);
}

VexmiraApp::~VexmiraApp() {
    // The flows go first: the screenshot flow waits for its uploads (cut short when quitting), whose
    // results reach the history and the tray.
    delete shot;
    delete record;
    delete tray;
    delete about_box;
    delete account_win;
    delete cloud_manager_win;
    // The window reads the store, which goes with this object's children afterwards.
    delete history_win;
    // The rest, the updater and its threads among them, go now rather than after this body, so that
    // every transfer cut short by quitting has ended before transfers are allowed again.
    while (!children().isEmpty())
        delete children().constFirst();
    allow_transfers();
}

void VexmiraApp::_build_menu() {
    tray->add_entry(QStringLiteral("Screenshot region"), [this] { screenshot(); }, QStringLiteral("shot"));
    tray->add_entry(RECORD_LABEL, [this] { toggle_record(); }, QStringLiteral("record"));
    tray->add_entry(QStringLiteral("Copy last link"), [this] { shot->copy_last(); }, QStringLiteral("copy"));
    tray->set_enabled(QStringLiteral("copy"), false);
    tray->add_separator();
    tray->add_entry(QStringLiteral("New Document…"), [this] { documents->new_document(); });
    tray->add_entry(QStringLiteral("Open File…"), [this] { documents->open_file(); });
    // The advanced editor is the document editor on a new page.
    tray->add_entry(QStringLiteral("Advanced File Editor"), [this] { documents->new_document(); });
    tray->add_entry(QStringLiteral("History…"), [this] { show_history(); }, QStringLiteral("history"));
    tray->add_entry(QStringLiteral("View My Cloud Storage…"), [this] { show_cloud_manager(); });
    tray->add_separator();
    tray->add_entry(QStringLiteral("Account…"), [this] { show_account(); });
    tray->add_separator();
    tray->add_entry(QStringLiteral("Open recordings folder"), [this] { open_path(videos_dir); });
    tray->add_entry(QStringLiteral("User Manual"), [this] { show_doc(MANUAL_FILE, QStringLiteral("User Manual")); });
    tray->add_entry(QStringLiteral("License Agreement"),
                    [this] { show_doc(EULA_FILE, QStringLiteral("License Agreement")); });
    tray->add_entry(QStringLiteral("Check for updates…"), [this] { updater->check(true); });
    tray->add_entry(QStringLiteral("About Vexmira"), [this] { show_about(); });
    tray->add_separator();
    tray->add_entry(QStringLiteral("Quit"), [this] { quit(); }, QStringLiteral("quit"));
}

void VexmiraApp::handle_command(const QString &cmd) {
    if (cmd == QLatin1String("shot"))
        screenshot();
    else if (cmd == QLatin1String("record"))
        toggle_record();
    else if (cmd == QLatin1String("history"))
        show_history();
    else if (cmd == QLatin1String("quit"))
        quit();
}

void VexmiraApp::screenshot() {
    // While a recording runs the command is ignored.
    if (record->active())
        return;
    shot->start();
}

void VexmiraApp::toggle_record() {
    if (record->active()) {
        record->stop();
        return;
    }
    record->start();
}

void VexmiraApp::_tray_clicked() {
    if (record->active())
        toggle_record();
    else
        screenshot();
}

void VexmiraApp::notify(const QString &title, const QString &msg, bool error) {
    tray->show_message(title, msg, error);
    emit notified(title, msg, error);
}

void VexmiraApp::_message_clicked() {
    if (shot->last_link())
        QDesktopServices::openUrl(QUrl(*shot->last_link()));
}

void VexmiraApp::_announce() {
    if (!hotkeys)
        return;
    if (!hotkeys->failed().isEmpty()) {
        notify(APP_NAME,
               QStringLiteral("These hotkeys are used by another program: ") +
                   hotkeys->failed().join(QStringLiteral(", ")) +
                   QStringLiteral(". Use the tray menu instead."),
               true);
    } else {
        notify(APP_NAME + QStringLiteral(" is running"),
               QStringLiteral(
                   "Ctrl+Alt+S screenshot, Ctrl+Alt+R record, Ctrl+Alt+H history. Find the magnifying "
                   "glass in the tray (click ^ if hidden)."));
    }
}

void VexmiraApp::show_doc(const QString &filename, const QString &title) {
    const QString path = find_doc(doc_dirs(), filename);
    if (path.isEmpty()) {
        notify(APP_NAME, title + QStringLiteral(" not found"), true);
        return;
    }
    open_path(path);
}

void VexmiraApp::show_about() {
    if (!about_box)
        about_box = make_about_box(icon_idle);
    about_box->show();
    about_box->raise();
    about_box->activateWindow();
}

void VexmiraApp::show_account() {
    if (!account_win) {
        account_win = new AccountDialog(config);
        account_win->setWindowIcon(icon_idle);
        connect(account_win, &AccountDialog::authenticated, this, &VexmiraApp::_account_authenticated);
        connect(account_win, &AccountDialog::cloud_storage_requested, this, &VexmiraApp::show_cloud_manager);
        connect(account_win, &AccountDialog::server_changed, this, &VexmiraApp::_server_changed);
        // `account_win` is a guarded pointer: it clears itself when the dialog is destroyed.
    }
    account_win->show();
    account_win->raise();
    account_win->activateWindow();
}

void VexmiraApp::show_history() {
    if (!history_win) {
        history_win = new HistoryWindow(history, icon_idle, session_token);
        connect(history_win, &HistoryWindow::session_rejected, this, &VexmiraApp::_session_rejected);
    }
    history_win->show_front();
}

void VexmiraApp::_account_authenticated(const QString &token, const QVariant &expires_at) {
    Q_UNUSED(expires_at);
    session_token = token;
    shot->set_session_token(token);
    if (history_win)
        history_win->set_session_token(token);
    // An open Cloud File Manager works on with the new session at once.
    if (cloud_manager_win)
        cloud_manager_win->set_session_token(token);
    notify(APP_NAME, QStringLiteral("Signed in to your private Vexmira Cloud."));
}

void VexmiraApp::_session_rejected() {
    if (!session_token)
        return;
    session_token.reset();
    shot->set_session_token(QString());
    if (history_win)
        history_win->set_session_token(std::nullopt);
    if (cloud_manager_win)
        cloud_manager_win->set_session_token(std::nullopt);
    if (account_win)
        account_win->session_ended(
            QStringLiteral("Your Vexmira login session is no longer valid. Please sign in again."));
}

void VexmiraApp::_server_changed(const QString &site) {
    config = config.moved_to(site);
    // A session belongs to the server that made it: every window is signed out.
    session_token.reset();
    shot->set_session_token(QString());
    shot->set_config(config);
    history->set_constants(HistoryConstants::from(config));
    updater->set_config(config);
    if (history_win) {
        history_win->set_session_token(std::nullopt);
        history_win->service_moved();
    }
    // The file manager shows the old server's files: it goes, and the next one opens on the new server.
    if (cloud_manager_win) {
        cloud_manager_win->set_session_token(std::nullopt);
        cloud_manager_win->close();
        cloud_manager_win->deleteLater();
        cloud_manager_win = nullptr;
    }
}

CloudFileManagerWindow *VexmiraApp::_cloud_manager() {
    if (!cloud_manager_win) {
        // Closing hides the window; the guarded pointer clears itself if it is ever destroyed.
        cloud_manager_win = new CloudFileManagerWindow(config, icon_idle, session_token);
        connect(cloud_manager_win, &CloudFileManagerWindow::session_rejected, this, &VexmiraApp::_session_rejected);
    } else {
        cloud_manager_win->set_session_token(session_token);
    }
    return cloud_manager_win;
}

void VexmiraApp::show_cloud_manager() {
    _cloud_manager()->show_front();
}

void VexmiraApp::_import_history_into_editor(ScreenshotEditor *editor) {
    show_history();
    history_win->set_graphic_import_target(editor);
}

void VexmiraApp::_import_cloud_into_editor(ScreenshotEditor *editor) {
    // Bringing the window up with the target set: one show_front, one listing.
    _cloud_manager()->set_graphic_import_target(editor);
}

void VexmiraApp::quit() {
    // A start from now on finds no instance here and becomes the next one: no word is handed to an
    // instance that is going away.
    server->close();
    // Transfers still running end now, so quitting never waits on a service that stopped answering.
    abort_all_transfers();
    if (hotkeys)
        hotkeys->unregister();
    if (record->active()) {
        // The loop ends only once the recording is saved (or has failed) and its balloon was shown.
        connect(record, &RecordFlow::ended, app, &QApplication::quit, Qt::QueuedConnection);
        record->stop();
        return;
    }
    QApplication::quit();
}

} // namespace vexmira
