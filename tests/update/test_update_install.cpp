// The updater while an install runs: Cancel against a download that has just completed, a second
// install asked for meanwhile, quitting while the package tool runs, and download folders left by an
// earlier run. Against the stand-in service with a stand-in `pkexec` that can be held.
#include "updater_fixture.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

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
            QProgressDialog *dialog = progress_dialog();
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
        updater.reset(); // the program quits while the administrator's prompt waits
        QCOMPARE(quits, 0);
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
