#include "update/updater.h"

#include "update/update_package.h"

#include "core/cloud_reply.h"
#include "core/app_info.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace vexmira {

namespace detail {

// Fetches the version record off the GUI thread; `result` is read once the thread has finished.
class CheckThread : public QThread {
    Q_OBJECT
public:
    CheckThread(QString url_, QString agent_) : url(std::move(url_)), agent(std::move(agent_)) {}
    std::optional<Json> result;

protected:
    void run() override { result = fetch_record(url, agent, QDateTime::currentSecsSinceEpoch()); }

private:
    const QString url;
    const QString agent;
};

// Downloads one package off the GUI thread. `cancelled` is the only field touched while it runs;
// `outcome` is read once the thread has finished.
class DownloadThread : public QThread {
    Q_OBJECT
public:
    explicit DownloadThread(DownloadJob job_) : job(std::move(job_)) {}
    std::atomic_bool cancelled{false};
    DownloadOutcome outcome;

signals:
    void progress(int percent);

protected:
    void run() override {
        outcome = download_package(job, cancelled, [this](int percent) { emit progress(percent); });
    }

private:
    const DownloadJob job;
};

} // namespace detail

namespace {

QString default_data_dir() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty())
        return location;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share/") + APP_NAME);
}

// Text from the record inside the offer's rich text: no markup of its own.
QString escaped(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

void warn(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A program path as one word of a shell command.
QString shell_word(const QString &path) {
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
    for (const QChar c : path) {
        if (!plain.contains(c)) {
            QString quoted = path;
            quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            return QLatin1Char('\'') + quoted + QLatin1Char('\'');
        }
    }
    return path;
}

} // namespace

Updater::Updater(std::function<void()> quit_app_, UpdaterSetup setup_, QObject *parent)
    : QObject(parent), quit_app(std::move(quit_app_)), setup(std::move(setup_)),
      state_path(QDir(setup.data_dir.isEmpty() ? default_data_dir() : setup.data_dir)
                     .filePath(QStringLiteral("update.json"))),
      state(state_path) {
    QApplication::setQuitOnLastWindowClosed(false);
    const QString dir = QFileInfo(state_path).absolutePath();
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    state.load();
    remove_stale_folders();

    timer.setInterval(CHECK_EVERY * 1000);
    connect(&timer, &QTimer::timeout, this, [this] { check(false, true); });
    timer.start();
    if (setup.first_check_ms >= 0)
        QTimer::singleShot(setup.first_check_ms, this, [this] { check(false, true); });
}

Updater::~Updater() {
    // No thread object goes while its thread runs: a download stops at once, a check within its time-out.
    for (QThread *thread : threads) {
        if (auto *download = qobject_cast<detail::DownloadThread *>(thread))
            download->cancelled = true;
    }
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    if (progress_dialog)
        delete progress_dialog.data();
    // A package tool still running is left to finish: it runs as the administrator, so it could not
    // be stopped anyway, and waiting for it would hold the program open. It lives on, unowned and
    // reachable, until the process ends.
    if (package_tool && package_tool->state() != QProcess::NotRunning) {
        // Never destroyed, not even at exit, where destroying it would kill the tool.
        static auto *left_running = new std::vector<QProcess *>;
        package_tool->disconnect(this);
        package_tool->setParent(nullptr);
        left_running->push_back(package_tool);
    }
}

QString Updater::temp_dir() const {
    return setup.temp_dir.isEmpty() ? QDir::tempPath() : setup.temp_dir;
}

// Download folders of earlier runs: their installer has ended (or the program was stopped in the
// middle of a download). Only folders of this user are touched; links are not followed.
void Updater::remove_stale_folders() {
    const QDir temp(temp_dir());
    const uint owner = QFileInfo(QFileInfo(state_path).absolutePath()).ownerId();
    const QFileInfoList folders = temp.entryInfoList({QStringLiteral("vexmira-update-*")},
                                                     QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (folder.ownerId() == owner)
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

void Updater::hold(QThread *thread) {
    threads.push_back(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        std::erase(threads, thread);
        thread->deleteLater();
    });
}

void Updater::check(bool manual, bool force) {
    if (busy)
        return;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!manual && !force && now - state.last_check() < CHECK_EVERY)
        return;
    busy = true;
    auto *thread = new detail::CheckThread(setup.config.update_url, setup.config.user_agent);
    connect(thread, &QThread::finished, this, [this, thread, manual] {
        // A copy: the thread object may go while the offer's event loop runs.
        const std::optional<Json> record = thread->result;
        checked(record, manual);
    });
    hold(thread);
    thread->start();
}

void Updater::checked(const std::optional<Json> &record, bool manual) {
    busy = false;
    if (!record) {
        if (manual)
            warn(updates_title(), QStringLiteral("Could not check for updates right now.\n"
                                                 "Please check your internet connection and try again."));
        emit check_finished();
        return;
    }
    state.set_last_check(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    save_state();

    const QString version = json_text(*record, "version");
    if (!version_newer(version, APP_VERSION)) {
        if (manual) {
            QMessageBox box(QMessageBox::Information, updates_title(),
                            QStringLiteral("You have the latest version (") + APP_VERSION + QStringLiteral(")."),
                            QMessageBox::Ok);
            box.exec();
        }
        emit check_finished();
        return;
    }
    if (!manual && state.skip() == version) {
        emit check_finished();
        return;
    }
    offer(*record);
    emit check_finished();
}

void Updater::offer(const Json &record) {
    const QString kind = setup.kind ? *setup.kind : install_kind();
    const QString version = json_text(record, "version");
    const QString notes = json_text(record, "notes");

    QString text = QStringLiteral("<b>") + APP_NAME + QLatin1Char(' ') + escaped(version) +
                   QStringLiteral(" is available</b> (you have ") + APP_VERSION + QStringLiteral(").");
    if (!notes.isEmpty())
        text += QStringLiteral("<br><br>What's new: ") + escaped(notes);
    text += QStringLiteral("<br><br>Your History, previews and frame links are kept.");

    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(update_title());
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    const bool installable = !kind.isEmpty() && installable_package(record, kind);
    QPushButton *accept = box.addButton(installable ? QStringLiteral("Download and install")
                                                    : QStringLiteral("Open download page"),
                                        QMessageBox::AcceptRole);
    QPushButton *later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    QPushButton *skip = box.addButton(QStringLiteral("Skip this version"), QMessageBox::DestructiveRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(later);
    box.exec();

    if (box.clickedButton() == skip) {
        state.set_skip(version);
        save_state();
    } else if (box.clickedButton() == accept) {
        install(record, installable ? kind : QString());
    }
}

bool Updater::installable_package(const Json &record, const QString &kind) const {
    // A record read over plain http from another machine may have been changed on the way, digest and
    // all: no copy installs from it.
    const std::optional<PackageChoice> package = usable_package(record, kind);
    if (!package || !trusted_address(setup.config.update_url))
        return false;
    // A build with the publisher's key installs only what that key signed: a record without a signature
    // is not offered for installing. An installed copy trusts plain http on loopback (where another
    // user of the machine may be the one listening) only for a signed package.
    const bool signature = !setup.public_key.isEmpty() && !signature_bytes(package->signature).isEmpty();
    const bool plain = plain_http(setup.config.update_url) || plain_http(package->url);
    if (!setup.public_key.isEmpty() || (setup.installed && plain))
        return signature;
    return true;
}

void Updater::install(const Json &record, const QString &kind) {
    const std::optional<PackageChoice> package = usable_package(record, kind);
    if (!package) {
        QDesktopServices::openUrl(QUrl(download_page(record)));
        return;
    }
    if (installing) {
        warn(update_title(), QStringLiteral("An update is being installed already."));
        return;
    }
    // A build with the publisher's key installs only what that key signed.
    const QByteArray signature = signature_bytes(package->signature);
    if (!setup.public_key.isEmpty() && signature.isEmpty()) {
        warn(update_title(), QStringLiteral("The update could not be downloaded:\n") + unsigned_package_message());
        return;
    }
    DownloadJob job;
    job.public_key = setup.public_key;
    job.signature = signature;
    job.url = package->url;
    job.sha256 = package->sha256;
    job.user_agent = setup.config.user_agent;
    job.read_timeout_s = setup.download_read_timeout_s;

    QTemporaryDir folder(QDir(temp_dir()).filePath(QStringLiteral("vexmira-update-XXXXXX")));
    if (!folder.isValid()) {
        warn(update_title(), QStringLiteral("The update could not be downloaded:\n") + folder.errorString());
        return;
    }
    folder.setAutoRemove(false);
    installing = true;
    install_folder = folder.path();
    job.dest = QDir(folder.path()).filePath(package->file_name);

    auto *dialog = new QProgressDialog;
    // The version comes from the record: shown as it is, never as markup.
    auto *label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    dialog->setLabel(label);
    dialog->setLabelText(QStringLiteral("Downloading ") + APP_NAME + QLatin1Char(' ') + json_text(record, "version") +
                         QStringLiteral("…"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    dialog->setRange(0, 100);
    dialog->setWindowTitle(update_title());
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(360);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setValue(0);
    dialog->show();
    progress_dialog = dialog;

    auto *thread = new detail::DownloadThread(job);
    connect(thread, &detail::DownloadThread::progress, dialog, &QProgressDialog::setValue);
    connect(dialog, &QProgressDialog::canceled, thread, [thread] { thread->cancelled = true; });
    connect(thread, &QThread::finished, this,
            [this, thread, dialog = QPointer<QProgressDialog>(dialog), kind, sha256 = package->sha256,
             version = json_text(record, "version").trimmed(),
             signature = setup.public_key.isEmpty() ? QString() : package->signature] {
        // Read on the GUI thread, where Cancel sets it: a Cancel that came while the last chunk was
        // being written still wins over the finished download. Read before the dialog closes, as
        // closing it counts as a cancel.
        const bool cancelled = thread->cancelled.load();
        if (dialog)
            dialog->close();
        download_finished(kind, {sha256, version, signature}, thread->outcome, cancelled);
    });
    hold(thread);
    thread->start();
}

void Updater::download_finished(const QString &kind, const HelperCall &call, const DownloadOutcome &outcome,
                                bool cancelled) {
    if (cancelled || outcome.error == QLatin1String("cancelled")) {
        end_install();
        return;
    }
    if (!outcome.error.isEmpty()) {
        end_install();
        warn(update_title(), QStringLiteral("The update could not be downloaded:\n") + outcome.error);
        return;
    }
    if (kind == INSTALL_WINDOWS)
        run_windows_installer(outcome.path);
    else
        install_deb(outcome.path, call);
}

// The install is over without a package tool still reading the download: its folder goes.
void Updater::end_install() {
    if (!install_folder.isEmpty())
        QDir(install_folder).removeRecursively();
    install_folder.clear();
    installing = false;
}

QString Updater::download_page(const Json &record) const {
    return download_page_for(record, setup.config.site + QStringLiteral("/#download"));
}

void Updater::run_windows_installer(const QString &setup_file) {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString app_dir = QDir::toNativeSeparators(QFileInfo(exe).absolutePath());
    const DetachedStart start = setup.start_installer ? setup.start_installer : system_detached_start();
    const QString error =
        start(QDir::toNativeSeparators(setup_file),
              windows_command_line(setup_file,
                                   windows_installer_arguments(app_dir, QProcessEnvironment::systemEnvironment())));
    if (!error.isEmpty()) {
        end_install();
        warn(update_title(), QStringLiteral("Could not start the installer:\n") + error);
        return;
    }
    // The installer reads its folder while the program is gone; the next start removes it.
    installing = false;
    quit_app();
}

void Updater::install_deb(const QString &deb, const HelperCall &call) {
    const QString pkexec = setup.pkexec;
    if (!QFileInfo(pkexec).isExecutable() || !QFileInfo(setup.update_helper).isExecutable()) {
        // No way to ask for the administrator here (no pkexec, or no helper for it to run): the
        // desktop's package installer takes over and reads the file after this install has ended; the
        // next start removes its folder.
        installing = false;
        QDesktopServices::openUrl(QUrl::fromLocalFile(deb));
        return;
    }
    // The helper runs as another user: it must be able to read the file.
    QFile::setPermissions(deb, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(QFileInfo(deb).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::ReadGroup | QFile::ExeGroup |
                                                             QFile::ReadOther | QFile::ExeOther);
    if (package_tool)
        package_tool->deleteLater(); // finished: a second install waits until the first has ended
    package_tool = new QProcess(this);
    QProcess *tool = package_tool;
    connect(tool, &QProcess::finished, this, [this, tool](int code, QProcess::ExitStatus status) {
        package_tool_finished(tool, status == QProcess::NormalExit ? code : -1);
    });
    connect(tool, &QProcess::errorOccurred, this, [this, tool](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            package_tool_finished(tool, -1);
    });
    // The file stays in a folder of the user, where it could be replaced while the password prompt
    // waits: the helper reads it with this user's rights into its own copy, which only it can write,
    // checks the digest again there (with the publisher's key, the signature too) and that the copy is
    // the offered version, and installs that copy. It follows no link on the way: the path goes with
    // the links of the temporary folder resolved.
    const QString canonical = QFileInfo(deb).canonicalFilePath();
    QStringList arguments{setup.update_helper, canonical.isEmpty() ? deb : canonical, call.sha256.toLower(),
                          call.version};
    if (!call.signature.isEmpty())
        arguments << call.signature;
    tool->start(pkexec, arguments);
}

void Updater::package_tool_finished(QProcess *tool, int code) {
    const QByteArray errors = tool->readAllStandardError();
    const QString start_error = code == -1 ? tool->errorString() : QString();
    end_install();
    if (code == 0) {
        QProcess::startDetached(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("sleep 2; exec ") +
                                                           shell_word(setup.restart_program)});
        quit_app();
        return;
    }
    // 126: the administrator's prompt was dismissed. 127 also ends there when the tool says nothing,
    // but with output it means more (no authentication agent, authorisation refused): it is shown.
    if (code == 126 || (code == 127 && errors.trimmed().isEmpty()))
        return;
    QString text = QStringLiteral("The update could not be installed (code %1).").arg(code);
    const QString detail = start_error.isEmpty() ? QString::fromUtf8(errors).right(600) : start_error;
    if (!detail.trimmed().isEmpty())
        text += QStringLiteral("\n\n") + detail;
    warn(update_title(), text);
}

void Updater::save_state() {
    state.save();
    const QString aside = state.take_set_aside();
    if (!aside.isEmpty())
        emit state_set_aside(aside);
}

} // namespace vexmira

#include "updater.moc"
