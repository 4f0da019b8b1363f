#pragma once

// What the updater's tests share: the stand-in service, a stand-in `pkexec`, a folder for downloads,
// a watcher that answers and records the updater's message boxes, and a catcher for what the updater
// hands to the web browser or the desktop.

#include "core/app_info.h"
#include "core/cloud_reply.h"
#include "helper_fixture.h"
#include "stand_in.h"
#include "update/updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace vexmira::testing {

inline const QString NEWER = QStringLiteral("9.1.0");

// What one modal box showed.
struct Seen {
    QString title;
    QString text;
    QStringList buttons;
    QString default_button;
};

// Answers every modal box that appears while it lives, in turn with `actions` (a button text to click;
// when they run out, the box is rejected), and records what each showed.
class ModalWatch {
public:
    explicit ModalWatch(QStringList actions_ = {}) : actions(std::move(actions_)) {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(10);
    }
    QList<Seen> seen;

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == previous)
            return;
        previous = modal;
        Seen s;
        s.title = modal->windowTitle();
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            s.text = box->text();
            for (QAbstractButton *b : box->buttons())
                s.buttons << b->text();
            if (box->defaultButton())
                s.default_button = box->defaultButton()->text();
        }
        seen << s;
        const QString action = actions.isEmpty() ? QString() : actions.takeFirst();
        if (box && !action.isEmpty()) {
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == action) {
                    b->click();
                    return;
                }
            }
        }
        qobject_cast<QDialog *>(modal)->reject();
    }
    QStringList actions;
    QTimer timer;
    QPointer<QWidget> previous;
};

// Receives what the updater hands to the web browser or the desktop.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

inline QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_script(const QString &path, const QByteArray &text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QProgressDialog *progress_dialog() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QProgressDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// The stand-in service with a newer release, the stand-in pkexec and the updater made against them.
class UpdaterBench {
public:
    StandIn service;
    QTemporaryDir tools;     // the stand-in pkexec, its log and the restarted program
    QTemporaryDir downloads; // the updater's temporary folder
    Opened opened;
    int quits = 0;
    QString pkexec_at; // where the updater looks for pkexec: the stand-in unless a test moves it
    QString helper_at; // what pkexec is to run: the helper's test build unless a test moves it
    DetachedStart start_installer; // what starts the Windows installer: empty, the system's way
    QByteArray public_key;            // the updater's publisher key: none unless a test sets one
    std::optional<QByteArray> helper_key; // the helper's, when it differs from the updater's
    bool installed_copy = false;          // the updater acts as an installed copy

    QString pkexec() const { return tools.filePath(QStringLiteral("pkexec")); }
    QString pkexec_log() const { return tools.filePath(QStringLiteral("pkexec.log")); }
    QString apt_get() const { return tools.filePath(QStringLiteral("apt-get")); }
    QString apt_get_log() const { return tools.filePath(QStringLiteral("apt-get.log")); }
    QString copies() const { return tools.filePath(QStringLiteral("copies")); }
    // The test build of the helper that pkexec runs.
    static QString update_helper() {
        return qEnvironmentVariable("VEXMIRA_TEST_BIN_DIR") + QStringLiteral("/src/update/vexmira-update-helper-test");
    }
    QString hold_file() const { return tools.filePath(QStringLiteral("release-pkexec")); }
    QStringList download_folders() const {
        return QDir(downloads.path()).entryList({QStringLiteral("vexmira-update-*")}, QDir::Dirs);
    }

    // pkexec as it answers: records its arguments (the helper, the package, the digest), what it could
    // see of the file and its process id, waits while PKEXEC_HOLD names a file that does not exist yet,
    // puts PKEXEC_SWAP's bytes into the package when that is set (another program of the user replacing
    // the file while the password prompt waits), then either runs the helper as the real one would
    // after the administrator agreed (PKEXEC_RUN set) or exits with PKEXEC_CODE after writing
    // PKEXEC_STDERR to its error output.
    // The helper is the test build of the shipped one: it copies the package into `copies()` and runs
    // the stand-in apt-get, which records its arguments, environment, standard input and what it could
    // see of the copy, and exits with the code in apt-get.log.code after writing apt-get.log.stderr to
    // its error output (files, as the helper passes no environment of ours on).
    bool start() {
        if (!service.start() || !tools.isValid() || !downloads.isValid())
            return false;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        qputenv("VEXMIRA_TEST_APT_GET", QFile::encodeName(apt_get()));
        qputenv("VEXMIRA_TEST_COPY_DIR", QFile::encodeName(copies()));
        qputenv("VEXMIRA_TEST_LOG", QFile::encodeName(tools.filePath(QStringLiteral("vexmira-update.log"))));
        qputenv("VEXMIRA_TEST_INSTALLED_VERSION", APP_VERSION.toUtf8());
        return QDir().mkpath(copies()) &&
               write_script(pkexec(), "#!/bin/sh\n"
                                      "out=\"$(dirname \"$0\")/pkexec.log\"\n"
                                      "echo $$ > \"$out.pid\"\n"
                                      "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
                                      "stat -c '%a' \"$2\" \"$(dirname \"$2\")\" >> \"$out.tmp\"\n"
                                      "sha256sum < \"$2\" | cut -d' ' -f1 >> \"$out.tmp\"\n"
                                      "mv \"$out.tmp\" \"$out\"\n"
                                      "if [ -n \"$PKEXEC_HOLD\" ]; then\n"
                                      "  while [ ! -e \"$PKEXEC_HOLD\" ]; do sleep 0.05; done\n"
                                      "  touch \"$out.released\"\n"
                                      "fi\n"
                                      "if [ -n \"$PKEXEC_SWAP\" ]; then printf '%s' \"$PKEXEC_SWAP\" > \"$2\"; fi\n"
                                      "export PKEXEC_UID=$(id -u)\n"
                                      "if [ -n \"$PKEXEC_RUN\" ]; then exec \"$@\"; fi\n"
                                      "printf '%s' \"$PKEXEC_STDERR\" >&2\n"
                                      "exit \"${PKEXEC_CODE:-0}\"\n") &&
               write_script(apt_get(), "#!/bin/sh\n"
                                       "out=\"$(dirname \"$0\")/apt-get.log\"\n"
                                       "{\n"
                                       "  printf '%s\\n' \"$@\"\n"
                                       "  echo \"DEBIAN_FRONTEND=$DEBIAN_FRONTEND\"\n"
                                       "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                                       "  stat -c '%a %u' \"$3\" \"$(dirname \"$3\")\"\n"
                                       "  sha256sum < \"$3\" | cut -d' ' -f1\n"
                                       "} > \"$out.tmp\"\n"
                                       "mv \"$out.tmp\" \"$out\"\n"
                                       "cat \"$out.stderr\" >&2 2>/dev/null\n"
                                       "exit \"$(cat \"$out.code\" 2>/dev/null || echo 0)\"\n") &&
               write_script(tools.filePath(QStringLiteral("restarted")),
                            "#!/bin/sh\ntouch \"$(dirname \"$0\")/restarted.mark\"\n");
    }
    void stop() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    // Before each test: a fresh service, no outcome of an earlier test.
    void reset() {
        service.reset();
        opened.urls.clear();
        quits = 0;
        pkexec_at = pkexec();
        helper_at = update_helper();
        start_installer = {};
        public_key.clear();
        helper_key.reset();
        installed_copy = false;
        for (const char *name : {"pkexec.log", "pkexec.log.pid", "pkexec.log.released", "restarted.mark", "release-pkexec",
                                 "apt-get.log", "apt-get.log.code", "apt-get.log.stderr"})
            QFile::remove(tools.filePath(QLatin1String(name)));
        for (const QString &folder : download_folders())
            QDir(QDir(downloads.path()).filePath(folder)).removeRecursively();
        for (const char *name : {"PKEXEC_CODE", "PKEXEC_STDERR", "PKEXEC_HOLD", "PKEXEC_SWAP", "PKEXEC_RUN"})
            qunsetenv(name);
    }

    std::unique_ptr<Updater> make(const QString &data_dir, const QString &kind = QString(),
                                  ServiceConfig config = {}) {
        UpdaterSetup setup;
        setup.config = config.site.isEmpty() ? service.config() : config;
        setup.data_dir = data_dir;
        setup.kind = kind;
        setup.first_check_ms = -1;
        setup.download_read_timeout_s = 5;
        setup.restart_program = tools.filePath(QStringLiteral("restarted"));
        setup.pkexec = pkexec_at;
        setup.update_helper = helper_at;
        setup.start_installer = start_installer;
        setup.public_key = public_key;
        setup.installed = installed_copy;
        const QByteArray helper = helper_key ? *helper_key : public_key;
        if (helper.isEmpty())
            qunsetenv("VEXMIRA_TEST_PUBLIC_KEY");
        else
            qputenv("VEXMIRA_TEST_PUBLIC_KEY", helper.toBase64());
        setup.temp_dir = downloads.path();
        return std::make_unique<Updater>([this] { ++quits; }, setup);
    }

    static bool run_check(Updater &updater, bool manual, bool force = false) {
        QSignalSpy done(&updater, &Updater::check_finished);
        updater.check(manual, force);
        return done.wait(30000);
    }

    // Sets the published record to a newer version whose packages the stand-in serves; the Debian
    // package is a real one of that version for this machine, as the helper checks.
    Json release(const QString &version = NEWER, const QString &notes = QString()) {
        const Json r = service.control("POST", "release",
                                       Json{{"version", version.toStdString()}, {"notes", notes.toStdString()}});
        if (!r.is_object() || !r.contains("record")) {
            qWarning("release failed: %s", r.dump().c_str());
            return Json::object();
        }
        Json record = r.value("record", Json::object());
        const QString deb = tools.filePath(QStringLiteral("vexmira_%1_amd64.deb").arg(version));
        if (!make_deb(deb, QStringLiteral("vexmira"), version, machine_architecture(), 20000)) {
            qWarning("no package could be made for %s", qPrintable(version));
            return record;
        }
        HttpRequest put;
        put.method = "PUT";
        put.url = service.site() + QStringLiteral("/_control/packages/") + QFileInfo(deb).fileName();
        const QByteArray bytes = read_file(deb);
        put.body = bytes;
        put.set_header("Content-Type", "application/octet-stream");
        const Json served = parse_reply(HttpClient().perform(put).body);
        QFile::remove(deb);
        for (const char *name : {"url", "sha256", "signature"})
            record["linux"][name] = served.value(name, std::string());
        record["linux"]["size"] = bytes.size();
        publish(record);
        return record;
    }
    bool publish(const Json &record) {
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/latest");
        q.body = QByteArray::fromStdString(record.dump());
        q.set_header("Content-Type", "application/json");
        return HttpClient().perform(q).status == 200;
    }
};

} // namespace vexmira::testing
