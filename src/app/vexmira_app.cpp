#include "app/vexmira_app.h"

#include "app/single_instance.h"
#include "capture/platform_win.h"
#include "capture/recording_frame.h"
#include "capture/region_selector.h"
#include "cloud/account_dialog.h"
#include "cloud/upload_worker.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "look/colors.h"
#include "look/icons.h"
#include "history/history_store.h"
#include "recording/recorder.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace vexmira {

QStringList doc_dirs() {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return {QFileInfo(exe).absoluteDir().filePath(QStringLiteral("docs")),
            QStringLiteral("/usr/share/doc/vexmira"),
            QDir(development_root()).filePath(QStringLiteral("docs"))};
}

bool is_wayland(const QProcessEnvironment &env) {
    const QString type = env.value(QStringLiteral("XDG_SESSION_TYPE")).toLower();
    if (type == QLatin1String("wayland"))
        return true;
    return !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() && type != QLatin1String("x11");
}

QProcessEnvironment open_environment(const QProcessEnvironment &env) {
    QProcessEnvironment child = env;
    if (child.contains(QStringLiteral("LD_LIBRARY_PATH_ORIG"))) {
        const QString orig = child.value(QStringLiteral("LD_LIBRARY_PATH_ORIG"));
        child.remove(QStringLiteral("LD_LIBRARY_PATH_ORIG"));
        child.insert(QStringLiteral("LD_LIBRARY_PATH"), orig);
    } else {
        child.remove(QStringLiteral("LD_LIBRARY_PATH"));
    }
    return child;
}

QString find_doc(const QStringList &dirs, const QString &filename) {
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).filePath(filename);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

VexmiraApp::VexmiraApp(QApplication *app_, bool announce, ServiceConfig config_, int ocr_timeout_ms_)
    : QObject(nullptr), app(app_), config(std::move(config_)), ocr_timeout_ms(ocr_timeout_ms_) {
    videos_dir = loc(QStandardPaths::MoviesLocation, APP_NAME);
    history = new HistoryStore(config, this);
    wayland = is_wayland();
    icon_idle = make_icon();
    icon_rec = make_icon(RECORD_RED);
    recorder = new Recorder(this);
    connect(recorder, &Recorder::finished, this, &VexmiraApp::_record_saved);
    connect(recorder, &Recorder::failed, this, &VexmiraApp::_record_failed);
#ifdef Q_OS_WIN
    hotkeys = new WinHotkeys(app, system_hotkey_api(), this);
    connect(hotkeys, &WinHotkeys::triggered, this, &VexmiraApp::handle_command);
#endif
    _build_tray();
    _start_server();
    if (WINDOWS && hotkeys && (announce || !hotkeys->failed().isEmpty()))
        QTimer::singleShot(1500, this, &VexmiraApp::_announce);
    if (wayland)
        QTimer::singleShot(1500, this, &VexmiraApp::_warn_wayland);
}

VexmiraApp::~VexmiraApp() {
    if (tray)
        tray->hide();
    // Uploads still running are finished and their results recorded, so no upload that reached the
    // cloud is missing from the history (and a running thread must not be destroyed).
    for (UploadWorker *worker : std::as_const(workers))
        worker->wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    delete menu;
    delete about_box;
    delete account_win;
}

QString VexmiraApp::_label(const QString &text, const QString &cmd) const {
    if (hotkeys && hotkeys->labels().contains(cmd))
        return text + QLatin1Char('\t') + hotkeys->labels().value(cmd);
    return text;
}

QString VexmiraApp::_idle_tip() const {
    return APP_NAME + QLatin1Char(' ') + APP_VERSION;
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

void VexmiraApp::_build_tray() {
    tray = new QSystemTrayIcon(icon_idle, this);
    tray->setToolTip(_idle_tip());
    menu = new QMenu();

    act_shot = menu->addAction(_label(QStringLiteral("Screenshot region"), QStringLiteral("shot")), this,
                               &VexmiraApp::screenshot);
    act_rec = menu->addAction(_label(QStringLiteral("Record region"), QStringLiteral("record")), this,
                              &VexmiraApp::toggle_record);
    act_copy = menu->addAction(QStringLiteral("Copy last link"), this, &VexmiraApp::_copy_last);
    act_copy->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("New Document…"), this, &VexmiraApp::new_document);
    menu->addAction(QStringLiteral("Open File…"), this, &VexmiraApp::open_editor_file);
    menu->addAction(QStringLiteral("Advanced File Editor"), this, &VexmiraApp::open_advanced_editor);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Account…"), this, &VexmiraApp::show_account);
    menu->addSeparator();

    menu->addAction(QStringLiteral("Open recordings folder"), this, [this] { _open(videos_dir); });
    menu->addAction(QStringLiteral("User Manual"), this,
                    [this] { show_doc(MANUAL_FILE, QStringLiteral("User Manual")); });
    menu->addAction(QStringLiteral("License Agreement"), this,
                    [this] { show_doc(EULA_FILE, QStringLiteral("License Agreement")); });
    menu->addAction(QStringLiteral("About Vexmira"), this, &VexmiraApp::show_about);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"), this, &VexmiraApp::quit);

    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, &VexmiraApp::_tray_clicked);
    connect(tray, &QSystemTrayIcon::messageClicked, this, &VexmiraApp::_message_clicked);
    tray->show();
}

void VexmiraApp::_start_server() {
    const QString name = server_name();
    // Only reached when nobody answered on the socket: whatever is left there is stale.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    // Commands are taken from the same user only.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &VexmiraApp::_on_connection);
    server->listen(name);
}

void VexmiraApp::_on_connection() {
    QLocalSocket *conn = server->nextPendingConnection();
    if (!conn)
        return;
    if (conn->bytesAvailable() > 0 || conn->waitForReadyRead(1000)) {
        const QString word = decode_command(conn->readAll());
        QTimer::singleShot(0, this, [this, word] { handle_command(word); });
    }
    conn->disconnectFromServer();
    conn->deleteLater();
}

void VexmiraApp::handle_command(const QString &cmd) {
    if (cmd == QLatin1String("shot"))
        screenshot();
    else if (cmd == QLatin1String("record"))
        toggle_record();
    else if (cmd == QLatin1String("quit"))
        quit();
}

void VexmiraApp::_tray_clicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (recorder->active())
        toggle_record();
    else
        screenshot();
}

void VexmiraApp::notify(const QString &title, const QString &msg, bool error) {
    tray->showMessage(title, msg, error ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 5000);
    emit notified(title, msg, error);
}

void VexmiraApp::_message_clicked() {
    if (last_url)
        QDesktopServices::openUrl(QUrl(*last_url));
}

void VexmiraApp::_open(const QString &path) {
#if defined(Q_OS_LINUX)
    QProcess proc;
    proc.setProgram(QStringLiteral("xdg-open"));
    proc.setArguments({path});
    if (INSTALLED_PACKAGE)
        proc.setProcessEnvironment(open_environment(QProcessEnvironment::systemEnvironment()));
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own, so the opener outlives us and never gets our terminal's signals.
    proc.setChildProcessModifier([] { ::setsid(); });
    if (proc.startDetached())
        return;
#endif
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void VexmiraApp::show_doc(const QString &filename, const QString &title) {
    const QString path = find_doc(doc_dirs(), filename);
    if (path.isEmpty()) {
        notify(APP_NAME, title + QStringLiteral(" not found"), true);
        return;
    }
    _open(path);
}

void VexmiraApp::show_about() {
    if (!about_box) {
        about_box = new QMessageBox();
        about_box->setWindowTitle(QStringLiteral("About Vexmira"));
        about_box->setWindowIcon(icon_idle);
        about_box->setIconPixmap(draw_magnifier(64));
        about_box->setTextFormat(Qt::RichText);
        about_box->setText(
            QStringLiteral("<b>%1 %2</b><br><br>"
                           "Screenshot capture, annotation, sharing, and private cloud storage."
                           "<br><br>Made by the Vexmira team."
                           "<br><br>Copyright © 2026 Vexmira. All rights reserved.")
                .arg(APP_NAME, APP_VERSION));
        about_box->setStandardButtons(QMessageBox::Ok);
        about_box->setModal(false);
        about_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    about_box->show();
    about_box->raise();
    about_box->activateWindow();
}

void VexmiraApp::_warn_wayland() {
    notify(QStringLiteral("X11 session required"),
           QStringLiteral("Vexmira can't capture the screen in a Wayland session. Log in with an Xorg/X11 "
                          "session. See User Manual, section 8."),
           true);
}

void VexmiraApp::quit() {
    if (hotkeys)
        hotkeys->unregister();
    if (recorder->active()) {
        // The loop ends only once the recording is saved (or has failed) and its balloon was shown.
        connect(recorder, &Recorder::finished, app, &QApplication::quit, Qt::QueuedConnection);
        connect(recorder, &Recorder::failed, app, &QApplication::quit, Qt::QueuedConnection);
        recorder->stop();
        return;
    }
    QApplication::quit();
}

RegionSelector *VexmiraApp::current_selector() const {
    return selector;
}

} // namespace vexmira
