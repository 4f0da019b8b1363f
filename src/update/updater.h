#pragma once

#include "core/app_paths.h"
#include "core/service_config.h"
#include "update/installer_start.h"
#include "update/update_check.h"
#include "update/update_package.h"
#include "update/update_state.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;
class QProgressDialog;
class QThread;

namespace vexmira {

// What the updater needs from the rest of the program. Only `config` and the quit operation are
// required; the rest defaults to the running program's own values.
struct UpdaterSetup {
    ServiceConfig config;                // UPDATE_URL, the site (download page) and the user agent
    QString data_dir;                    // where update.json lives; empty: the application data folder
    std::optional<QString> kind;         // the install kind; absent: install_kind() of this program
    int first_check_ms = FIRST_CHECK_MS; // the first automatic check; negative: none
    int download_read_timeout_s = DOWNLOAD_READ_TIMEOUT_S;
    QString restart_program = QStringLiteral("/usr/bin/vexmira"); // started again after an install
    // The tool that asks for the administrator. Never looked up on the search path, where a folder of
    // the user may come first; tests put a stand-in here.
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    // What pkexec runs as the administrator: it copies the package where only the administrator can
    // write, checks the copy's digest and installs it. Shipped in the package; tests use its test build.
    QString update_helper = QStringLiteral("/usr/libexec/vexmira/vexmira-update-helper");
    // The publisher's Ed25519 key (32 bytes) packages must be signed with; empty: no signatures checked.
    QByteArray public_key = publisher_key();
    // Whether this is an installed copy: it then trusts plain http on loopback only for signed packages.
    bool installed = installed_package();
    // Starts the Windows installer; empty: the system's way (system_detached_start).
    DetachedStart start_installer;
    // Where download folders are made (and those left by an earlier run removed); empty: the system's
    // temporary folder.
    QString temp_dir;
};

// Keeps the program up to date: checks the published version record (by hand from the menu, and
// automatically shortly after start and then daily), offers a newer version, downloads it with a
// progress dialog, verifies its digest and installs it through the Windows installer or the system's
// package tool. Copies that were not installed by either are sent to the download page.
class Updater : public QObject {
    Q_OBJECT
public:
    Updater(std::function<void()> quit_app, UpdaterSetup setup, QObject *parent = nullptr);
    ~Updater() override;

    // A manual check answers every outcome with a message; an automatic one (manual false) speaks only
    // to offer a version the user has not skipped. Without `force`, an automatic check runs at most
    // once every CHECK_EVERY seconds.
    void check(bool manual = true, bool force = false);
    // The service moved to another server: later checks read its version record.
    void set_config(const ServiceConfig &config) { setup.config = config; }

signals:
    // A check has been answered (its offer, if any, closed).
    void check_finished();
    // An update.json that could not be read was moved to `path` before a new one was written.
    void state_set_aside(const QString &path);

private:
    void checked(const std::optional<Json> &record, bool manual);
    void offer(const Json &record);
    void install(const Json &record, const QString &kind);
    // What the helper is given beside the package.
    struct HelperCall {
        QString sha256;
        QString version;
        QString signature; // empty without a publisher key
    };
    bool installable_package(const Json &record, const QString &kind) const;
    void download_finished(const QString &kind, const HelperCall &call, const DownloadOutcome &outcome,
                           bool cancelled);
    void end_install();
    void remove_stale_folders();
    QString temp_dir() const;
    void run_windows_installer(const QString &setup);
    void install_deb(const QString &deb, const HelperCall &call);
    void package_tool_finished(QProcess *tool, int code);
    void save_state();
    void hold(QThread *thread);
    QString download_page(const Json &record) const;

    std::function<void()> quit_app;
    UpdaterSetup setup;
    QString state_path;
    UpdateState state;
    bool busy = false;
    std::vector<QThread *> threads;
    QTimer timer;
    QPointer<QProgressDialog> progress_dialog;
    QProcess *package_tool = nullptr;
    // From "Download and install" until the download failed, was cancelled or the installer ended: a
    // second install is refused meanwhile.
    bool installing = false;
    QString install_folder; // the download folder of the running install
};

} // namespace vexmira
