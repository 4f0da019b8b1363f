// The updater while an install runs: the helper that pkexec runs checking its own copy of the package
// (also when the user's file is replaced while the password prompt waits), Cancel against a download
// that has just completed, a second install asked for meanwhile, quitting while the package tool runs,
// and download folders left by an earlier run. Against the stand-in service with a stand-in `pkexec`
// that can be held and the test build of the helper with a stand-in apt-get.
#include "updater_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>

#include <unistd.h>

using namespace vexmira;
using namespace vexmira::testing;

class TestUpdateInstall : public QObject, public UpdaterBench {
    Q_OBJECT

    // Starts an install that the stand-in pkexec holds until `hold_file()` exists.
    bool start_held_install(Updater &updater, ModalWatch &) {
        qputenv("PKEXEC_HOLD", QFile::encodeName(hold_file()));
        if (!run_check(updater, true))
            return false;
        return QTest::qWaitFor([this] { return QFile::exists(pkexec_log()); }, 20000);
    }

private slots:
    void initTestCase() { QVERIFY2(start(), qPrintable(service.failure())); }
    void cleanupTestCase() { stop(); }
    void init() { reset(); }
    void cleanup() {
        // A held stand-in never outlives its test.
        write_script(hold_file(), "");
    }

    void helper_installs_only_its_checked_copy_data() {
        QTest::addColumn<QByteArray>("swap");      // what replaces the user's file after the check; empty: nothing
        QTest::addColumn<int>("apt_code");         // the stand-in apt-get's exit code
        QTest::addColumn<bool>("installed");       // apt-get ran on the copy
        QTest::addColumn<QString>("warning");      // empty: none, the program quits and starts again

        QTest::newRow("untouched") << QByteArray() << 0 << true << "";
        QTest::newRow("replaced while the prompt waits")
            << QByteArray("#!/bin/sh\necho not the package\n") << 0 << false
            << "The update could not be installed (code 3).\n\nThe downloaded package was changed before it could "
               "be installed: it no longer matches its published fingerprint. Nothing was installed.\n";
        QTest::newRow("apt-get fails") << QByteArray() << 100 << true
                                       << "The update could not be installed (code 100).\n\nE: Broken packages";
    }
    void helper_installs_only_its_checked_copy() {
        QFETCH(QByteArray, swap);
        QFETCH(int, apt_code);
        QFETCH(bool, installed);
        QFETCH(QString, warning);
        const Json record = release();
        qputenv("PKEXEC_RUN", "1");
        if (!swap.isEmpty())
            qputenv("PKEXEC_SWAP", swap);
        QVERIFY(write_script(apt_get_log() + QStringLiteral(".code"), QByteArray::number(apt_code)));
        QVERIFY(write_script(apt_get_log() + QStringLiteral(".stderr"), "E: Broken packages"));
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_VERIFY_WITH_TIMEOUT(download_folders().isEmpty(), 20000);
        if (warning.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 10000);
        QVERIFY(QFile::exists(pkexec_log()));
        // The user's file was right when pkexec got it.
        const QString digest = QString::fromStdString(str(record["linux"]["sha256"]));
        QCOMPARE(QString::fromUtf8(read_all(pkexec_log())).split('\n').value(6), digest);

        QCOMPARE(QFile::exists(apt_get_log()), installed);
        if (installed) {
            // apt-get installed the copy: in a folder of its own that only the helper's user can
            // enter, with the published digest, without questions and with nothing to read.
            const QStringList seen = QString::fromUtf8(read_all(apt_get_log())).split('\n');
            QCOMPARE(seen.mid(0, 2), (QStringList{"install", "-y"}));
            const QFileInfo copy(seen.value(2));
            QCOMPARE(copy.fileName(), QStringLiteral("vexmira.deb"));
            QCOMPARE(copy.dir().absolutePath().section('/', 0, -2), QDir(copies()).absolutePath());
            QVERIFY(copy.dir().dirName().startsWith(QStringLiteral("vexmira-update-")));
            QCOMPARE(seen.value(3), QStringLiteral("DEBIAN_FRONTEND=noninteractive"));
            QCOMPARE(seen.value(4), QStringLiteral("stdin=/dev/null"));
            const QString uid = QString::number(::getuid());
            QCOMPARE(seen.value(5), "600 " + uid);
            QCOMPARE(seen.value(6), "700 " + uid);
            QCOMPARE(seen.value(7), digest);
        }
        // The copy and its folder are gone, whatever the outcome.
        QCOMPARE(QDir(copies()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(quits, warning.isEmpty() ? 1 : 0);
        if (!warning.isEmpty()) {
            QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
            QCOMPARE(watch.seen[1].text, warning);
            QVERIFY(!QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))));
        } else {
            // The program starts again two seconds after the install; waited for here, so that the
            // restart does not land in the next row.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools.filePath(QStringLiteral("restarted.mark"))), 10000);
        }
    }

    // The Windows branch, through the seam that starts the installer: what it is given, and a start
    // that fails.
    void windows_installer_data() {
        QTest::addColumn<QString>("error"); // the system's reason; empty: started
        QTest::newRow("started") << "";
        QTest::newRow("cannot start") << "The system cannot find the file specified.";
    }
    void windows_installer() {
        QFETCH(QString, error);
        const Json record = release();
        QString program;
        QString command_line;
        QByteArray started_digest; // of the installer as it was when started
        start_installer = [&](const QString &p, const QString &line) {
            program = p;
            command_line = line;
            started_digest = QCryptographicHash::hash(read_all(p), QCryptographicHash::Sha256).toHex();
            return error;
        };
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("windows"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_VERIFY_WITH_TIMEOUT(!program.isEmpty(), 20000);
        // The verified installer, with the arguments that install into this program's folder.
        QCOMPARE(QFileInfo(program).fileName(), "Vexmira-Setup-" + NEWER + ".exe");
        QCOMPARE(QString::fromLatin1(started_digest), QString::fromStdString(str(record["windows"]["sha256"])));
        const QString app_dir = QDir::toNativeSeparators(
            QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath());
        QCOMPARE(command_line,
                 windows_command_line(program, windows_installer_arguments(
                                                   app_dir, QProcessEnvironment::systemEnvironment())));
        QVERIFY2(command_line.contains(" /SILENT /SUPPRESSMSGBOXES /NORESTART /RELAUNCH=1 "), qPrintable(command_line));
        if (error.isEmpty()) {
            // The program closes before the installation; the installer still reads its folder.
            QCOMPARE(quits, 1);
            QCOMPARE(watch.seen.size(), 1);
            QVERIFY(QFile::exists(program));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 10000);
            QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
            QCOMPARE(watch.seen[1].text, "Could not start the installer:\n" + error);
            QCOMPARE(quits, 0);
            QVERIFY(download_folders().isEmpty());
        }
        QVERIFY(!QFile::exists(pkexec_log()));
        QVERIFY(opened.urls.isEmpty());
    }

    void cancel_wins_over_a_completed_download() {
        release();
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        // Cancel is pressed when the last chunk has been reported, before the finished download is
        // handled: both arrive at the GUI thread in this order.
        bool pressed = false;
        QTimer find;
        QObject::connect(&find, &QTimer::timeout, [&] {
            // Found as soon as it exists, shown or not yet: a download over loopback can end before
            // the dialog shows.
            QProgressDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QProgressDialog *>(w))
                    dialog = d;
            if (!dialog || dialog->property("watched").toBool())
                return;
            dialog->setProperty("watched", true);
            QObject::connect(dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, dialog,
                             [dialog, &pressed](int value) {
                if (value == 100 && !pressed) {
                    pressed = true;
                    dialog->findChild<QPushButton *>()->click();
                }
            });
        });
        find.start(0);
        QVERIFY(run_check(*updater, true));
        QTRY_VERIFY_WITH_TIMEOUT(download_folders().isEmpty(), 20000);
        QVERIFY(pressed);
        QVERIFY(!progress_dialog());
        QVERIFY(!QFile::exists(pkexec_log()));
        QCOMPARE(watch.seen.size(), 1); // the offer, no warning
        QCOMPARE(quits, 0);
    }

    void second_install_is_refused_while_one_runs() {
        release();
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install"), QStringLiteral("Download and install")});
        QVERIFY(start_held_install(*updater, watch));
        const QByteArray first_pid = read_all(pkexec_log() + QStringLiteral(".pid"));
        service.clear_log();
        QVERIFY(run_check(*updater, true));
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 3, 10000);
        QCOMPARE(watch.seen[2].title, QStringLiteral("Vexmira update"));
        QCOMPARE(watch.seen[2].text, QStringLiteral("An update is being installed already."));
        QCOMPARE(service.requests("/downloads/vexmira_" + NEWER + "_amd64.deb").size(), std::size_t(0));
        // The first install goes on and ends as it would have.
        QVERIFY(write_script(hold_file(), ""));
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        QCOMPARE(read_all(pkexec_log() + QStringLiteral(".pid")), first_pid);
        QVERIFY(QFile::exists(pkexec_log() + QStringLiteral(".released")));
    }

    void quitting_leaves_the_package_tool_running() {
        release();
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(start_held_install(*updater, watch));
        // The program quits while the administrator's prompt waits, without waiting for the tool: it
        // goes at once, far inside the time a wait for the tool would take.
        QElapsedTimer quitting;
        quitting.start();
        updater.reset();
        QVERIFY2(quitting.elapsed() < 5000, qPrintable(QString::number(quitting.elapsed())));
        QCOMPARE(quits, 0);
        QVERIFY(!QFile::exists(pkexec_log() + QStringLiteral(".released")));
        // The tool was neither stopped nor waited for: it finishes once it is let go.
        QVERIFY(write_script(hold_file(), ""));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pkexec_log() + QStringLiteral(".released")), 10000);
    }

    void folders_of_an_earlier_run_go_at_start() {
        const QDir temp(downloads.path());
        QVERIFY(temp.mkpath(QStringLiteral("vexmira-update-abc123/inner")));
        QVERIFY(write_script(temp.filePath(QStringLiteral("vexmira-update-abc123/vexmira_9.0.0_amd64.deb")), "x"));
        // Not a download folder, and a link named like one: both stay, and so does what the link names.
        QVERIFY(temp.mkpath(QStringLiteral("other/kept")));
        QVERIFY(write_script(temp.filePath(QStringLiteral("other/kept/file")), "x"));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("other/kept")),
                            temp.filePath(QStringLiteral("vexmira-update-link"))));
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        QVERIFY(!temp.exists(QStringLiteral("vexmira-update-abc123")));
        QVERIFY(QFile::exists(temp.filePath(QStringLiteral("other/kept/file"))));
        QVERIFY(QFileInfo(temp.filePath(QStringLiteral("vexmira-update-link"))).isSymLink());
        QFile::remove(temp.filePath(QStringLiteral("vexmira-update-link")));
    }
};

QTEST_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
