// The updater as the user meets it: checks answered by message boxes, the offer, the download with
// its progress dialog, and the installation through a stand-in `pkexec` on the PATH, all against the
// stand-in service.
#include "core/cloud_reply.h"
#include "modal.h"
#include "stand_in.h"
#include "update/updater.h"

#include "core/app_info.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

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

QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_script(const QString &path, const QByteArray &text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProgressDialog *progress_dialog() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QProgressDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

const QString NEWER = QStringLiteral("9.1.0");

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    StandIn service;
    QTemporaryDir tools; // the stand-in pkexec and the restarted program
    QString path_before;
    Opened opened;
    int quits = 0;

    std::unique_ptr<Updater> make(const QString &data_dir, const QString &kind = QString(),
                                  ServiceConfig config = {}) {
        UpdaterSetup setup;
        setup.config = config.site.isEmpty() ? service.config() : config;
        setup.data_dir = data_dir;
        setup.kind = kind;
        setup.first_check_ms = -1;
        setup.download_read_timeout_s = 5;
        setup.restart_program = tools.filePath(QStringLiteral("restarted"));
        return std::make_unique<Updater>([this] { ++quits; }, setup);
    }

    static bool run_check(Updater &updater, bool manual, bool force = false) {
        QSignalSpy done(&updater, &Updater::check_finished);
        updater.check(manual, force);
        return done.wait(30000);
    }

    // Sets the published record to a newer version whose packages the stand-in serves.
    Json release(const QString &version = NEWER, const QString &notes = QString()) {
        const Json r = service.control("POST", "release",
                                       Json{{"version", version.toStdString()}, {"notes", notes.toStdString()}});
        if (!r.is_object() || !r.contains("record"))
            qWarning("release failed: %s", r.dump().c_str());
        return r.is_object() ? r.value("record", Json::object()) : Json::object();
    }
    void publish(const Json &record) {
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/latest");
        q.body = QByteArray::fromStdString(record.dump());
        q.set_header("Content-Type", "application/json");
        const HttpResponse r = HttpClient().perform(q);
        QCOMPARE(r.status, 200);
    }

private slots:
    void initTestCase() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        QVERIFY(tools.isValid());
        // pkexec as it answers: records its arguments, what it could see of the file, and exits with the
        // code the test chose, after writing the error output the test chose.
        write_script(tools.filePath(QStringLiteral("pkexec")),
                     "#!/bin/sh\n"
                     "out=\"$(dirname \"$0\")/pkexec.log\"\n"
                     "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
                     "stat -c '%a' \"$4\" \"$(dirname \"$4\")\" >> \"$out.tmp\"\n"
                     "sha256sum < \"$4\" | cut -d' ' -f1 >> \"$out.tmp\"\n"
                     "mv \"$out.tmp\" \"$out\"\n"
                     "printf '%s' \"$PKEXEC_STDERR\" >&2\n"
                     "exit \"${PKEXEC_CODE:-0}\"\n");
        write_script(tools.filePath(QStringLiteral("restarted")),
                     "#!/bin/sh\ntouch \"$(dirname \"$0\")/restarted.mark\"\n");
        path_before = qEnvironmentVariable("PATH");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    void init() {
        service.reset();
        opened.urls.clear();
        quits = 0;
        qputenv("PATH", (tools.path() + QLatin1Char(':') + path_before).toLocal8Bit());
        QFile::remove(tools.filePath(QStringLiteral("pkexec.log")));
        QFile::remove(tools.filePath(QStringLiteral("restarted.mark")));
    }

    void check_outcomes_data() {
        QTest::addColumn<QString>("published"); // "same", "newer", "newer2", "unreachable", "not json"
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("skip");  // the version skipped before
        QTest::addColumn<QString>("title"); // of the box shown; empty: none
        QTest::addColumn<QString>("text");  // the box's text, or its start for an offer

        const QString offer = QStringLiteral("<b>Vexmira ") + NEWER + QStringLiteral(" is available</b>");
        const QString failed = QStringLiteral(
            "Could not check for updates right now.\nPlease check your internet connection and try again.");
        QTest::newRow("unreachable, manual") << "unreachable" << true << "" << "Vexmira updates" << failed;
        QTest::newRow("unreachable, automatic") << "unreachable" << false << "" << "" << "";
        QTest::newRow("not json, manual") << "not json" << true << "" << "Vexmira updates" << failed;
        QTest::newRow("not an object, manual") << "not an object" << true << "" << "Vexmira updates" << failed;
        QTest::newRow("no version, manual") << "no version" << true << "" << "Vexmira updates" << failed;
        QTest::newRow("not json, automatic") << "not json" << false << "" << "" << "";
        QTest::newRow("same version, manual") << "same" << true << "" << "Vexmira updates"
                                              << "You have the latest version (" + APP_VERSION + ").";
        QTest::newRow("same version, automatic") << "same" << false << "" << "" << "";
        QTest::newRow("newer, manual") << "newer" << true << "" << "Vexmira update" << offer;
        QTest::newRow("newer, automatic") << "newer" << false << "" << "Vexmira update" << offer;
        QTest::newRow("skipped, automatic") << "newer" << false << NEWER << "" << "";
        QTest::newRow("skipped, manual") << "newer" << true << NEWER << "Vexmira update" << offer;
        QTest::newRow("other skipped, automatic") << "newer" << false << "9.0.9" << "Vexmira update" << offer;
    }
    void check_outcomes() {
        QFETCH(QString, published);
        QFETCH(bool, manual);
        QFETCH(QString, skip);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QTemporaryDir data;
        const QString state_path = data.filePath(QStringLiteral("update.json"));
        if (!skip.isEmpty()) {
            QFile f(state_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(Json{{"skip", skip.toStdString()}, {"mine", 1}}.dump()));
        }
        ServiceConfig config = service.config();
        if (published == QLatin1String("unreachable"))
            config.update_url = QStringLiteral("http://127.0.0.1:%1/downloads/latest.json").arg(closed_port());
        else if (published == QLatin1String("newer"))
            release();
        else if (published == QLatin1String("not json"))
            publish("<html>");
        else if (published == QLatin1String("not an object"))
            publish(Json::array({NEWER.toStdString()}));
        else if (published == QLatin1String("no version"))
            publish(Json{{"notes", "x"}});

        auto updater = make(data.path(), QString(), config);
        ModalWatch watch;
        QVERIFY(run_check(*updater, manual, !manual));
        if (title.isEmpty()) {
            QCOMPARE(watch.seen.size(), 0);
        } else {
            QCOMPARE(watch.seen.size(), 1);
            QCOMPARE(watch.seen[0].title, title);
            QVERIFY2(watch.seen[0].text.startsWith(text), qPrintable(watch.seen[0].text));
        }
        // A check that got a record notes the time; the skipped version and other members stay.
        const Json state = json_object_or_empty(read_all(state_path));
        const bool answered = published == QLatin1String("same") || published == QLatin1String("newer");
        QCOMPARE(state.contains("last_check"), answered);
        if (answered)
            QVERIFY(std::abs(state["last_check"].get<double>() - double(QDateTime::currentSecsSinceEpoch())) < 60);
        QCOMPARE(json_text(state, "skip"), skip);
        QCOMPARE(state.contains("mine"), !skip.isEmpty());
        QVERIFY(opened.urls.isEmpty());
        QCOMPARE(quits, 0);
    }

    void automatic_check_runs_once_a_day() {
        QTemporaryDir data;
        auto updater = make(data.path());
        ModalWatch watch;
        QVERIFY(run_check(*updater, false, true));
        service.clear_log();
        // Without force, a check within a day of the last one does not happen.
        QSignalSpy done(updater.get(), &Updater::check_finished);
        updater->check(false, false);
        QVERIFY(!done.wait(500));
        QCOMPARE(service.requests("/downloads/latest.json").size(), std::size_t(0));
        // A manual check always happens; a second one while it runs is dropped.
        updater->check(true);
        updater->check(true);
        QVERIFY(done.wait(10000));
        QVERIFY(!done.wait(300));
        QCOMPARE(service.requests("/downloads/latest.json").size(), std::size_t(1));
        QCOMPARE(watch.seen.size(), 1);
    }

    void first_check_reads_the_configured_address() {
        const Json record = release();
        service.script({{"path", "/elsewhere/record.json"}, {"body", record.dump()}, {"times", 0}});
        QProcessEnvironment env;
        env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
        env.insert(QStringLiteral("VEXMIRA_UPDATE_URL"), service.site() + QStringLiteral("/elsewhere/record.json"));
        QTemporaryDir data;
        UpdaterSetup setup;
        setup.config = ServiceConfig::from_environment(env);
        setup.data_dir = data.path();
        setup.first_check_ms = 50;
        ModalWatch watch;
        Updater updater([] {}, setup);
        QSignalSpy done(&updater, &Updater::check_finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(watch.seen.size(), 1); // the automatic check offers the newer version
        QCOMPARE(watch.seen[0].title, QStringLiteral("Vexmira update"));
        QCOMPARE(service.requests("/elsewhere/record.json").size(), std::size_t(1));
        QCOMPARE(service.requests("/downloads/latest.json").size(), std::size_t(0));
    }

    void offer_box_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("text");
        const QString head = QStringLiteral("<b>Vexmira ") + NEWER + QStringLiteral(" is available</b> (you have ") +
                             APP_VERSION + QStringLiteral(").");
        const QString kept = QStringLiteral("<br><br>Your History, previews and frame links are kept.");
        QTest::newRow("package") << "deb" << "" << "Download and install" << head + kept;
        QTest::newRow("portable") << "" << "" << "Open download page" << head + kept;
        QTest::newRow("notes escaped") << "deb" << "Faster <b>OCR</b> & fixes\nfor <script>"
                                       << "Download and install"
                                       << head + "<br><br>What's new: Faster &lt;b>OCR&lt;/b> & fixes<br>for &lt;script>" +
                                              kept;
    }
    void offer_box() {
        QFETCH(QString, kind);
        QFETCH(QString, notes);
        QFETCH(QString, accept);
        QFETCH(QString, text);
        release(NEWER, notes);
        QTemporaryDir data;
        auto updater = make(data.path(), kind);
        ModalWatch watch({QStringLiteral("Later")});
        QVERIFY(run_check(*updater, true));
        QCOMPARE(watch.seen.size(), 1);
        QCOMPARE(watch.seen[0].text, text);
        QCOMPARE(watch.seen[0].buttons.size(), 3);
        QVERIFY(watch.seen[0].buttons.contains(accept));
        QVERIFY(watch.seen[0].buttons.contains(QStringLiteral("Later")));
        QVERIFY(watch.seen[0].buttons.contains(QStringLiteral("Skip this version")));
        QCOMPARE(watch.seen[0].default_button, accept);
        // "Later" does nothing: no page, no download, no skip.
        QVERIFY(opened.urls.isEmpty());
        QCOMPARE(service.requests("/downloads/vexmira_" + NEWER + "_amd64.deb").size(), std::size_t(0));
        QCOMPARE(json_text(json_object_or_empty(read_all(data.filePath("update.json"))), "skip"), QString());
    }

    void skip_this_version() {
        release();
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        {
            ModalWatch watch({QStringLiteral("Skip this version")});
            QVERIFY(run_check(*updater, true));
            QCOMPARE(watch.seen.size(), 1);
        }
        const QString state_path = data.filePath(QStringLiteral("update.json"));
        QCOMPARE(json_text(json_object_or_empty(read_all(state_path)), "skip"), NEWER);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(state_path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        {
            ModalWatch watch;
            QVERIFY(run_check(*updater, false, true));
            QCOMPARE(watch.seen.size(), 0);
        }
        // A newer release than the skipped one is offered again.
        release(QStringLiteral("9.1.1"));
        {
            ModalWatch watch;
            QVERIFY(run_check(*updater, false, true));
            QCOMPARE(watch.seen.size(), 1);
        }
    }

    void unreadable_state_is_set_aside() {
        QTemporaryDir data;
        const QString state_path = data.filePath(QStringLiteral("update.json"));
        {
            QFile f(state_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"skip\": ");
        }
        auto updater = make(data.path());
        QSignalSpy aside(updater.get(), &Updater::state_set_aside);
        ModalWatch watch;
        QVERIFY(run_check(*updater, false, true));
        QCOMPARE(aside.size(), 1);
        const QString moved = aside[0][0].toString();
        QVERIFY(moved.startsWith(state_path + ".unreadable-"));
        QCOMPARE(read_all(moved), QByteArray("{\"skip\": "));
        QVERIFY(json_object_or_empty(read_all(state_path)).contains("last_check"));
    }

    void download_page_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("change"); // how the published record differs from the release
        QTest::addColumn<QString>("page");   // "<site>" stands for the stand-in's address

        QTest::newRow("portable copy") << "" << "" << "<site>/#download";
        QTest::newRow("record names its page") << "" << "page" << "https://example.invalid/get";
        QTest::newRow("no sha256") << "deb" << "no sha256" << "<site>/#download";
        QTest::newRow("empty url") << "deb" << "empty url" << "<site>/#download";
        QTest::newRow("no linux package, no page") << "deb" << "no linux" << "<site>/#download";
        QTest::newRow("package not an object") << "deb" << "linux text" << "<site>/#download";
    }
    void download_page() {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(QString, page);
        Json record = release();
        record.erase("page");
        if (change == QLatin1String("page"))
            record["page"] = "https://example.invalid/get";
        else if (change == QLatin1String("no sha256"))
            record["linux"].erase("sha256");
        else if (change == QLatin1String("empty url"))
            record["linux"]["url"] = "";
        else if (change == QLatin1String("no linux"))
            record.erase("linux");
        else if (change == QLatin1String("linux text"))
            record["linux"] = "vexmira.deb";
        publish(record);
        page.replace(QStringLiteral("<site>"), service.site());

        QTemporaryDir data;
        auto updater = make(data.path(), kind);
        ModalWatch watch({kind.isEmpty() ? QStringLiteral("Open download page") : QStringLiteral("Download and install")});
        service.clear_log();
        QVERIFY(run_check(*updater, true));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl(page)});
        QCOMPARE(watch.seen.size(), 1);
        QCOMPARE(service.requests("/downloads/vexmira_" + NEWER + "_amd64.deb").size(), std::size_t(0));
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
    }

    void install_deb_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::addColumn<bool>("quits_after");

        QTest::newRow("installed") << 0 << QByteArray() << "" << true;
        QTest::newRow("authorisation dismissed") << 126 << QByteArray("dismissed") << "" << false;
        QTest::newRow("not authorised") << 127 << QByteArray("refused") << "" << false;
        QTest::newRow("apt failed") << 100 << QByteArray("E: Unmet dependencies.")
                                    << "The update could not be installed (code 100).\n\nE: Unmet dependencies."
                                    << false;
        QTest::newRow("long error, last 600 characters") << 1 << QByteArray(100, 'x') + QByteArray(600, 'y')
                                                         << "The update could not be installed (code 1).\n\n" +
                                                                QString(600, QLatin1Char('y'))
                                                         << false;
        QTest::newRow("no error output") << 2 << QByteArray() << "The update could not be installed (code 2)."
                                         << false;
    }
    void install_deb() {
        QFETCH(int, code);
        QFETCH(QByteArray, errors);
        QFETCH(QString, warning);
        QFETCH(bool, quits_after);
        const Json record = release();
        qputenv("PKEXEC_CODE", QByteArray::number(code));
        qputenv("PKEXEC_STDERR", errors);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        const QString log_path = tools.filePath(QStringLiteral("pkexec.log"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log_path), 20000);
        if (quits_after)
            QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        else if (!warning.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 10000);
        else
            QTest::qWait(500);

        const QStringList args = QString::fromUtf8(read_all(log_path)).split(QLatin1Char('\n'));
        QCOMPARE(args.mid(0, 3), (QStringList{"/usr/bin/apt-get", "install", "-y"}));
        const QString deb = args.value(3);
        QVERIFY2(QFileInfo(deb).dir().dirName().startsWith("vexmira-update-"), qPrintable(deb));
        QCOMPARE(QFileInfo(deb).fileName(), "vexmira_" + NEWER + "_amd64.deb");
        QCOMPARE(args.mid(4, 3), (QStringList{"644", "755", QString::fromStdString(str(record["linux"]["sha256"]))}));
        QCOMPARE(quits, quits_after ? 1 : 0);
        if (warning.isEmpty()) {
            QCOMPARE(watch.seen.size(), 1);
        } else {
            QCOMPARE(watch.seen.size(), 2);
            QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
            QCOMPARE(watch.seen[1].text, warning);
        }
        // After an installation the program starts again, through a shell, two seconds later.
        if (quits_after)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))), 10000);
        else
            QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))));
        QVERIFY(opened.urls.isEmpty());
        qunsetenv("PKEXEC_CODE");
        qunsetenv("PKEXEC_STDERR");
    }

    void no_pkexec_hands_the_package_to_the_desktop() {
        const Json record = release();
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toLocal8Bit());
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 20000);
        const QString deb = opened.urls[0].toLocalFile();
        QVERIFY2(deb.endsWith("/vexmira_" + NEWER + "_amd64.deb"), qPrintable(opened.urls[0].toString()));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(read_all(deb), QCryptographicHash::Sha256).toHex()),
                 QString::fromStdString(str(record["linux"]["sha256"])));
        QTest::qWait(200);
        QCOMPARE(quits, 0);
        QCOMPARE(watch.seen.size(), 1);
        QFile::remove(deb);
    }

    void download_fails_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong digest") << "wrong digest"
                                      << "The update could not be downloaded:\nthe download did not match its "
                                         "published fingerprint (it may be damaged) - please try again later";
        QTest::newRow("missing package") << "missing" << "The update could not be downloaded:\nThe server answered HTTP 404.";
    }
    void download_fails() {
        QFETCH(QString, change);
        QFETCH(QString, error);
        Json record = release();
        if (change == QLatin1String("wrong digest"))
            record["linux"]["sha256"] = std::string(64, '0');
        else
            record["linux"]["url"] = str(record["linux"]["url"]) + "-gone";
        publish(record);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 20000);
        QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
        QCOMPARE(watch.seen[1].text, error);
        QTRY_VERIFY(!progress_dialog());
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
        QCOMPARE(quits, 0);
    }

    void progress_dialog_cancel() {
        Json record = release();
        // The body stops after the first chunks: the dialog stays until it is cancelled.
        record["linux"]["url"] = str(record["linux"]["url"]) + "?stall_after=2000&stall_ms=20000";
        publish(record);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_VERIFY(progress_dialog());
        QProgressDialog *dialog = progress_dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vexmira update"));
        QCOMPARE(dialog->labelText(), "Downloading Vexmira " + NEWER + "…");
        QCOMPARE(dialog->value(), 0);
        QCOMPARE(dialog->maximum(), 100);
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Cancel"));
        buttons[0]->click();
        QTRY_VERIFY(!progress_dialog());
        QTest::qWait(300);
        QCOMPARE(watch.seen.size(), 1); // no warning
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
        QCOMPARE(quits, 0);
        // The partial file is gone; its folder stays empty.
        const QStringList folders =
            QDir(QDir::tempPath()).entryList({QStringLiteral("vexmira-update-*")}, QDir::Dirs, QDir::Time);
        QVERIFY(!folders.isEmpty());
        QCOMPARE(QDir(QDir(QDir::tempPath()).filePath(folders.first())).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
