// The updater as the user meets it: checks answered by message boxes, the offer, the download with
// its progress dialog, and the installation through a stand-in `pkexec`, all against the stand-in
// service.
#include "updater_fixture.h"

#include "core/app_info.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

// Drives a real updater against a local service and checks what the user is shown, what the server
// was asked for, and what reaches the disk and the installing tool. A typical test publishes a
// record, builds an updater on a fresh data folder, sets up a ModalWatch with the button to press
// and then runs a check, so the watch is there before the first box. Downloads and installations
// go on after run_check returns, so their results are awaited with the QTRY macros. Requests,
// opened addresses and the count of quits are kept in the shared bench, which init resets.
class TestUpdater : public QObject, public UpdaterBench {
    Q_OBJECT

    void publish(const Json &record) { QVERIFY(UpdaterBench::publish(record)); }

private slots:
    // If this fails, Qt Test runs none of the tests, and the message printed is the service's own
    // reason.
    void initTestCase() { QVERIFY2(start(), qPrintable(service.failure())); }
    void cleanupTestCase() { stop(); }
    // Qt Test calls this before each test and each data row. The tests rely on it: they compare
    // quits and opened.urls with fixed numbers, not with earlier values.
    void init() { reset(); }

    // The rows show the difference between the two kinds of check. A manual one ends in a box in
    // every row, be it an offer, a failure or the latest version; an automatic one shows a box
    // only for a newer version that was not skipped.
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
        // A skip holds back one version and no other: with 9.0.9 skipped, the automatic check
        // still offers the published one.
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
        // Rows without a skipped version start with no state file at all, so both the first
        // writing of the file and the change of an existing one are covered.
        if (!skip.isEmpty()) {
            QFile f(state_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(Json{{"skip", skip.toStdString()}, {"mine", 1}}.dump()));
        }
        ServiceConfig config = service.config();
        // The row "same" has no branch of its own: it uses the record in place after the reset,
        // which carries this program's version. Only "unreachable" changes the address, to a port
        // where nothing answers.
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
        // An automatic check is forced here, so that the limit of one a day cannot be the reason
        // for a missing box.
        QVERIFY(run_check(*updater, manual, !manual));
        if (title.isEmpty()) {
            QCOMPARE(watch.seen.size(), 0);
        } else {
            QCOMPARE(watch.seen.size(), 1);
            QCOMPARE(watch.seen[0].title, title);
            // An offer goes on after its headline, so only the start is compared; offer_box checks
            // the full text.
            QVERIFY2(watch.seen[0].text.startsWith(text), qPrintable(watch.seen[0].text));
        }
        // A check that got a record notes the time; the skipped version and other members stay.
        const Json state = json_object_or_empty(read_all(state_path));
        // The failed rows must leave last_check out, so a check that got no usable record does not
        // pass for one that did.
        const bool answered = published == QLatin1String("same") || published == QLatin1String("newer");
        QCOMPARE(state.contains("last_check"), answered);
        if (answered)
            QVERIFY(std::abs(state["last_check"].get<double>() - double(QDateTime::currentSecsSinceEpoch())) < 60);
        // In rows without a skipped version both sides are empty, which also shows that a check
        // does not add a skip by itself.
        QCOMPARE(json_text(state, "skip"), skip);
        QCOMPARE(state.contains("mine"), !skip.isEmpty());
        QVERIFY(opened.urls.isEmpty());
        QCOMPARE(quits, 0);
    }

    void automatic_check_runs_once_a_day() {
        QTemporaryDir data;
        auto updater = make(data.path());
        ModalWatch watch;
        // This forced check notes the time in the state file, which is what holds back the
        // unforced one below.
        QVERIFY(run_check(*updater, false, true));
        // Clearing the log drops the request of the first check, so the counts below start from
        // zero.
        service.clear_log();
        // Without force, a check within a day of the last one does not happen.
        QSignalSpy done(updater.get(), &Updater::check_finished);
        updater->check(false, false);
        // That nothing happens can only be shown by waiting: the test passes when 500 ms go by
        // without the signal.
        QVERIFY(!done.wait(500));
        QCOMPARE(service.requests("/downloads/latest.json").size(), std::size_t(0));
        // A manual check always happens; a second one while it runs is dropped.
        updater->check(true);
        updater->check(true);
        QVERIFY(done.wait(10000));
        // The wait above ends with the first signal. This one would catch the end of a second
        // check, had the second call been queued and not dropped.
        QVERIFY(!done.wait(300));
        QCOMPARE(service.requests("/downloads/latest.json").size(), std::size_t(1));
        // The one box belongs to the manual check; the automatic check before it found the same
        // version and kept silent.
        QCOMPARE(watch.seen.size(), 1);
    }

    void first_check_reads_the_configured_address() {
        const Json record = release();
        // The newer record is also served at a path of its own, so the request log can tell which
        // address the updater used.
        service.script({{"path", "/elsewhere/record.json"}, {"body", record.dump()}, {"times", 0}});
        QProcessEnvironment env;
        env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
        env.insert(QStringLiteral("VEXMIRA_UPDATE_URL"), service.site() + QStringLiteral("/elsewhere/record.json"));
        QTemporaryDir data;
        UpdaterSetup setup;
        // The configuration comes from environment variables, not from service.config(), so this
        // covers the way from VEXMIRA_UPDATE_URL to the request.
        setup.config = ServiceConfig::from_environment(env);
        setup.data_dir = data.path();
        // Nothing in this test calls check(): the updater starts its first check by itself, here
        // after 50 ms.
        setup.first_check_ms = 50;
        ModalWatch watch;
        Updater updater([] {}, setup);
        // The spy is connected in time, because the delayed check can run only when wait() below
        // enters the event loop.
        QSignalSpy done(&updater, &Updater::check_finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(watch.seen.size(), 1); // the automatic check offers the newer version
        QCOMPARE(watch.seen[0].title, QStringLiteral("Vexmira update"));
        QCOMPARE(service.requests("/elsewhere/record.json").size(), std::size_t(1));
        // The configured address takes the place of the usual one; a request to both would fail
        // here.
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
        // The box's text is HTML, so each < of the notes becomes &lt; and no tag can begin; > and
        // & stay as they are. The line feed becomes <br>, so the notes keep their two lines.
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
        // The accepting button is also the one that Enter presses, for a package and for the
        // download page alike.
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
            // Each watch lives in a block of its own, so its answer ends with the block and the
            // next watch counts boxes from zero.
            ModalWatch watch({QStringLiteral("Skip this version")});
            QVERIFY(run_check(*updater, true));
            QCOMPARE(watch.seen.size(), 1);
        }
        const QString state_path = data.filePath(QStringLiteral("update.json"));
        QCOMPARE(json_text(json_object_or_empty(read_all(state_path)), "skip"), NEWER);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(state_path).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions: the owner may read and
        // write, group and others may do nothing.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        {
            ModalWatch watch;
            // The check is forced because the one above has just noted its time. The silence must
            // come from the skipped version, not from the limit of one check a day.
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
            // The text breaks off before the value, so it cannot be parsed as JSON.
            f.write("{\"skip\": ");
        }
        auto updater = make(data.path());
        // The spy is connected before the check, as the signal comes while the check runs.
        QSignalSpy aside(updater.get(), &Updater::state_set_aside);
        ModalWatch watch;
        QVERIFY(run_check(*updater, false, true));
        QCOMPARE(aside.size(), 1);
        const QString moved = aside[0][0].toString();
        // Only the start of the new name is fixed; what follows the dash is left open.
        QVERIFY(moved.startsWith(state_path + ".unreadable-"));
        // The old file is moved, not rewritten: its broken bytes are still there for anyone who
        // wants to rescue them.
        QCOMPARE(read_all(moved), QByteArray("{\"skip\": "));
        // The same check then writes a new, readable state file under the old name, so the damage
        // does not stop later checks.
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
        // The member exists but is a plain text, so reading its address or digest as if it were an
        // object must not fail; the row ends like one without a package.
        QTest::newRow("package not an object") << "deb" << "linux text" << "<site>/#download";
        QTest::newRow("digest not hex") << "deb" << "digest not hex" << "<site>/#download";
        // The address still ends in .deb, but its last segment decodes to a name with slashes and
        // dot pairs in it, so it is refused as a file name.
        QTest::newRow("encoded separator in the name") << "deb" << "separator" << "<site>/#download";
        QTest::newRow("installer for the package") << "deb" << "exe" << "<site>/#download";
        QTest::newRow("page of another scheme") << "" << "file page" << "<site>/#download";
    }
    void download_page() {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(QString, page);
        Json record = release();
        // The release's own page is taken out first, so that the rows fall back to the service's
        // address unless they put a page in themselves.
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
        else if (change == QLatin1String("digest not hex"))
            record["linux"]["sha256"] = std::string(64, 'z');
        else if (change == QLatin1String("separator"))
            record["linux"]["url"] = str(record["linux"]["url"]) + "%2F..%2F..%2Fvexmira.deb";
        else if (change == QLatin1String("exe"))
            record["linux"]["url"] = str(record["windows"]["url"]);
        else if (change == QLatin1String("file page"))
            record["page"] = "file:///usr/bin/xterm";
        // release() has already published the unchanged record; this puts the changed one in its
        // place.
        publish(record);
        page.replace(QStringLiteral("<site>"), service.site());

        QTemporaryDir data;
        auto updater = make(data.path(), kind);
        // Without a package to install, the offer does not promise one.
        ModalWatch watch({QStringLiteral("Open download page")});
        service.clear_log();
        QVERIFY(run_check(*updater, true));
        // Comparing the whole list also shows that the page was opened once and nothing else with
        // it.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl(page)});
        QCOMPARE(watch.seen.size(), 1);
        QCOMPARE(watch.seen[0].default_button, QStringLiteral("Open download page"));
        QVERIFY(!watch.seen[0].buttons.contains(QStringLiteral("Download and install")));
        QCOMPARE(service.requests("/downloads/vexmira_" + NEWER + "_amd64.deb").size(), std::size_t(0));
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
    }

    void install_deb_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::addColumn<bool>("quits_after");

        QTest::newRow("installed") << 0 << QByteArray() << "" << true;
        // pkexec ends with 126 when the user dismisses the password dialog. That is the user's own
        // choice, so no warning follows although there is error output.
        QTest::newRow("authorisation dismissed") << 126
                                                 << QByteArray("Error executing command as another user: Request dismissed")
                                                 << "" << false;
        // The code 127 alone does not decide: without output it is passed over in silence, while
        // the next row has a message with the same code and gets a warning.
        QTest::newRow("127 without output") << 127 << QByteArray() << "" << false;
        QTest::newRow("no authentication agent")
            << 127 << QByteArray("Error executing command as another user: No authentication agent found.")
            << "The update could not be installed (code 127).\n\nError executing command as another user: No "
               "authentication agent found."
            << false;
        QTest::newRow("apt failed") << 100 << QByteArray("E: Unmet dependencies.")
                                    << "The update could not be installed (code 100).\n\nE: Unmet dependencies."
                                    << false;
        // The tool writes 700 characters, 100 times x and then 600 times y. The box keeps the last
        // 600, so no x is left in it.
        QTest::newRow("long error, last 600 characters") << 1 << QByteArray(100, 'x') + QByteArray(600, 'y')
                                                         << "The update could not be installed (code 1).\n\n" +
                                                                QString(600, QLatin1Char('y'))
                                                         << false;
        // With nothing to quote, the text ends after the code, without the blank line that comes
        // before a message in the other rows.
        QTest::newRow("no error output") << 2 << QByteArray() << "The update could not be installed (code 2)."
                                         << false;
    }
    void install_deb() {
        QFETCH(int, code);
        QFETCH(QByteArray, errors);
        QFETCH(QString, warning);
        QFETCH(bool, quits_after);
        const Json record = release();
        // The variables are set in this process and reach the pkexec of the bench through the
        // environment that a child process inherits; they tell it how to end.
        qputenv("PKEXEC_CODE", QByteArray::number(code));
        qputenv("PKEXEC_STDERR", errors);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        const QString log_path = tools.filePath(QStringLiteral("pkexec.log"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log_path), 20000);
        // Once the tool has ended, the download's folder goes, whatever the outcome.
        QTRY_VERIFY_WITH_TIMEOUT(download_folders().isEmpty(), 10000);
        // A silent row has nothing more to wait for: the folder's removal above already shows that
        // the tool has ended. The others still need time for the quit or for the second box.
        if (quits_after)
            QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        else if (!warning.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 10000);

        // pkexec runs the helper with the package and its published digest.
        const QStringList args = QString::fromUtf8(read_all(log_path)).split(QLatin1Char('\n'));
        // The log has one entry a line: the helper first, then the package, its digest and the
        // version. Calling value() gives an empty text for a missing line, so a short log fails
        // the comparison and does not crash the test.
        QCOMPARE(args.value(0), update_helper());
        const QString deb = args.value(1);
        QVERIFY2(QFileInfo(deb).dir().dirName().startsWith("vexmira-update-"), qPrintable(deb));
        QCOMPARE(QFileInfo(deb).fileName(), "vexmira_" + NEWER + "_amd64.deb");
        const QString digest = QString::fromStdString(str(record["linux"]["sha256"]));
        QCOMPARE(args.value(2), digest.toLower());
        QCOMPARE(args.value(3), NEWER); // the offered version, which the helper holds the package to
        // This updater passes no signature, so nothing stands between the version and the three
        // lines that the bench's pkexec adds, and these begin at index 4.
        QCOMPARE(args.mid(4, 3), (QStringList{"644", "755", digest}));
        QCOMPARE(quits, quits_after ? 1 : 0);
        if (warning.isEmpty()) {
            QCOMPARE(watch.seen.size(), 1);
        } else {
            // The first box is the offer itself, so a warning is the second.
            QCOMPARE(watch.seen.size(), 2);
            QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
            QCOMPARE(watch.seen[1].text, warning);
        }
        // After an installation the program starts again, through a shell, two seconds later.
        if (quits_after)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))), 10000);
        else
            QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))));
        // An installation through pkexec never falls back to the desktop or the download page,
        // even when it fails.
        QVERIFY(opened.urls.isEmpty());
    }

    // No way to ask for the administrator: no pkexec (one on the search path, where a folder of the user
    // may come first, is not the one), or pkexec without the helper it would run.
    void no_pkexec_hands_the_package_to_the_desktop_data() {
        QTest::addColumn<bool>("helper_missing"); // else pkexec is missing
        QTest::newRow("no pkexec") << false;
        QTest::newRow("pkexec without the helper") << true;
    }
    void no_pkexec_hands_the_package_to_the_desktop() {
        QFETCH(bool, helper_missing);
        const Json record = release();
        const QByteArray path_before = qgetenv("PATH");
        // The tools folder goes to the front of the search path, so a lookup of pkexec by name
        // would be led there first. That no log appears below shows that the updater did not go
        // that way.
        qputenv("PATH", tools.path().toLocal8Bit() + ':' + path_before);
        // Just one of the two paths points to nothing in each row, so either one missing must be
        // enough to take the other way.
        if (helper_missing)
            helper_at = tools.filePath(QStringLiteral("missing/vexmira-update-helper"));
        else
            pkexec_at = tools.filePath(QStringLiteral("missing/pkexec"));
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 20000);
        const QString deb = opened.urls[0].toLocalFile();
        QVERIFY2(deb.endsWith("/vexmira_" + NEWER + "_amd64.deb"), qPrintable(opened.urls[0].toString()));
        // Hashing the file that was handed over shows that the whole package was there when the
        // desktop was asked to open it.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(read_all(deb), QCryptographicHash::Sha256).toHex()),
                 QString::fromStdString(str(record["linux"]["sha256"])));
        qputenv("PATH", path_before);
        QVERIFY(!QFile::exists(pkexec_log()));
        QCOMPARE(quits, 0);
        QCOMPARE(watch.seen.size(), 1);
        // The desktop may read the package after the hand-over, so the updater leaves it in place
        // and the test removes it.
        QFile::remove(deb);
    }

    // A record read over plain http from another machine may have been changed on the way, digest and
    // all: the offer leads to the download page only. Served from this machine's own address on a
    // network interface (not loopback).
    void record_over_plain_http_from_another_machine() {
        QHostAddress address;
        // The last IPv4 address outside loopback wins. If there is none, address stays null and
        // the test is skipped, not failed.
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                address = a;
        }
        if (address.isNull())
            QSKIP("this machine has no address besides loopback");
        const QByteArray body = QByteArray::fromStdString(release().dump());
        // The bench's service is reached over loopback, where plain http is accepted, so this case
        // needs a small server of its own on another address.
        QTcpServer server;
        // No port is given, so the system picks a free one; serverPort() supplies it for the
        // address below.
        QVERIFY(server.listen(address));
        connect(&server, &QTcpServer::newConnection, &server, [&server, body] {
            QTcpSocket *socket = server.nextPendingConnection();
            // The request may arrive in several pieces, so they are gathered here. The buffer is
            // shared because it must outlive this handler; the reading handler holds it for as
            // long as the socket exists.
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, request, body] {
                *request += socket->readAll();
                // An empty line ends the head of an HTTP request. Until it has come in, the
                // handler returns and waits for the next piece.
                if (!request->contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes the connection only after the pending bytes are written, so the answer is
                // not cut short.
                socket->disconnectFromHost();
            });
            // The socket is deleted later, from the event loop, because it must not be destroyed
            // while it is still sending its own signal.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        ServiceConfig config = service.config();
        config.update_url = QStringLiteral("http://%1:%2/latest.json").arg(address.toString()).arg(server.serverPort());
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"), config);
        ModalWatch watch({QStringLiteral("Later")});
        QVERIFY(run_check(*updater, true));
        QCOMPARE(watch.seen.size(), 1);
        // The version in the text proves that the record was read and understood. The missing
        // install button below is therefore due to where the record came from, not to a failed
        // check.
        QVERIFY2(watch.seen[0].text.contains(NEWER), qPrintable(watch.seen[0].text));
        QCOMPARE(watch.seen[0].default_button, QStringLiteral("Open download page"));
        QVERIFY(!watch.seen[0].buttons.contains(QStringLiteral("Download and install")));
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
        // 64 zeros have the form of a digest, so the offer to install is still made and the
        // difference shows only once the package is there. In the other row the file name gets the
        // prefix gone-, which the service does not have.
        if (change == QLatin1String("wrong digest"))
            record["linux"]["sha256"] = std::string(64, '0');
        else
            record["linux"]["url"] = QString::fromStdString(str(record["linux"]["url"]))
                                         .replace("/downloads/", "/downloads/gone-")
                                         .toStdString();
        publish(record);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        // The offer is the first box and the error the second. Nothing must reach pkexec in
        // between, as the missing log below shows.
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 20000);
        QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
        QCOMPARE(watch.seen[1].text, error);
        // The dialog may go a moment after the error box is answered, so its end is awaited.
        QTRY_VERIFY(!progress_dialog());
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
        QCOMPARE(quits, 0);
    }

    void progress_dialog_cancel() {
        Json record = release();
        // The version is the record's text, shown as it is.
        const QString version = NEWER + QStringLiteral(" <b>beta</b>");
        // The added text puts markup into a version that must still count as newer, or no offer
        // would appear.
        record["version"] = version.toStdString();
        // The body stops after the first chunks: the dialog stays until it is cancelled.
        record["linux"]["url"] = str(record["linux"]["url"]) + "?stall_after=2000&stall_ms=20000";
        publish(record);
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        // The dialog appears some time after the offer is accepted, so the pointer is fetched only
        // once it is there.
        QTRY_VERIFY(progress_dialog());
        QProgressDialog *dialog = progress_dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vexmira update"));
        QCOMPARE(dialog->labelText(), "Downloading Vexmira " + version + "…");
        const auto labels = dialog->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        // As plain text the label shows <b>beta</b> letter by letter. A label that detects rich
        // text would make the word bold and hide the tags.
        QCOMPARE(labels[0]->textFormat(), Qt::PlainText);
        QCOMPARE(dialog->value(), 0);
        QCOMPARE(dialog->maximum(), 100);
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Cancel"));
        // Pressing the real button, and not calling cancel(), also covers the button's connection
        // to the download.
        buttons[0]->click();
        QTRY_VERIFY(!progress_dialog());
        QTRY_VERIFY(download_folders().isEmpty());
        // The only box is the offer: a download stopped by the user is not reported as a failure.
        QCOMPARE(watch.seen.size(), 1); // no warning
        QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("pkexec.log"))));
        QCOMPARE(quits, 0);
        // The partial file and its folder are gone.
        QVERIFY(download_folders().isEmpty());
    }
};

// Message boxes and the progress dialog are widgets, so these tests need the full application
// object that this macro creates.
QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
