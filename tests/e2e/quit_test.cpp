// Quitting while an upload waits on a service that has stopped answering: the instance ends within two
// seconds, and a start right after the quit becomes the new instance instead of handing its word to
// the one that is going away. The real binary on a real X display, against the stand-in service.
#include "build_paths.h"
#include "app/single_instance.h"
#include "screen.h"
#include "stand_in.h"
#include "tray_host.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));
const QString UPLOAD_PATH = QStringLiteral("/v1/cloud/screenshots");
// Longer than any bound this test allows for quitting.
constexpr int STALL_MS = 60000;

bool answers() {
    QLocalSocket s;
    s.connectToServer(vexmira::server_address());
    return s.waitForConnected(300);
}

} // namespace

class QuitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void quit_during_a_stalled_upload_ends_at_once_and_hands_nothing_over();
    void cleanupTestCase();

private:
    // Selects a region with --shot and presses Upload in the editor that opens.
    void shoot_and_upload(const QString &label);
    void sign_in();

    StandIn service;
    std::unique_ptr<QProcess> instance;
    std::unique_ptr<QProcess> next;
};

void QuitTest::initTestCase() {
    QDir(QDir::home().filePath(QStringLiteral(".local/share/Vexmira"))).removeRecursively();
    QVERIFY2(service.start(), qPrintable(service.failure()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
    instance = std::make_unique<QProcess>();
    instance->setProcessEnvironment(env);
    instance->setProcessChannelMode(QProcess::ForwardedChannels);
    instance->start(BINARY, {});
    QVERIFY2(instance->waitForStarted(10000), qPrintable(instance->errorString()));
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
    QVERIFY(eventually(answers));
}

void QuitTest::shoot_and_upload(const QString &label) {
    QCOMPARE(run(BINARY, {"--shot"}).status, 0);
    QVERIFY2(eventually([] { return bool(overlay()); }), qPrintable("no selection overlay for " + label));
    QTest::qWait(300);
    drag(QPoint(200, 300), QPoint(600, 500));
    std::optional<Window> editor;
    QVERIFY2(eventually([&] { return bool(editor = window_named(QStringLiteral("Screenshot$"))); }),
             qPrintable("no editor for " + label));
    std::optional<QPoint> upload;
    QVERIFY2(eventually([&] { return bool(upload = find_word(editor->geometry, QStringLiteral("Upload"))); }),
             qPrintable("no Upload button in the editor for " + label));
    click(*upload);
}

void QuitTest::sign_in() {
    // Uploading while signed out asks for the account.
    shoot_and_upload(QStringLiteral("signing in"));
    std::optional<Window> dialog;
    QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Vexmira Account$"))); }),
             "the Account dialog did not open for an upload while signed out");
    type_credentials(dialog->id, QStringLiteral("demo"), QStringLiteral("demo"));
    xdotool({"key", "Return"});
    QVERIFY2(eventually([&] { return !service.requests("/v1/auth/login", "POST").empty(); }),
             "the dialog sent no sign-in request");
    // The dialog stays open after signing in; it goes with Escape.
    QTest::qWait(1000);
    xdotool({"windowfocus", "--sync", dialog->id});
    xdotool({"key", "Escape"});
    QVERIFY(eventually([] { return !window_named(QStringLiteral("^Vexmira Account$")); }));
}

void QuitTest::quit_during_a_stalled_upload_ends_at_once_and_hands_nothing_over() {
    sign_in();
    if (QTest::currentTestFailed())
        return;
    // The service takes the upload and then stops answering.
    service.script({{"path", UPLOAD_PATH.toStdString()}, {"method", "POST"}, {"status", 0}, {"delay_ms", STALL_MS}});
    shoot_and_upload(QStringLiteral("the upload"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(eventually([&] { return !service.requests(UPLOAD_PATH, "POST").empty(); }, 30000),
             "the upload never reached the service");
    QTest::qWait(500);

    QCOMPARE(run(BINARY, {"--quit"}).status, 0);
    QElapsedTimer quitting;
    quitting.start();
    // A screenshot asked for at once is not lost on the instance that is going away: this start
    // becomes the next instance and opens its overlay.
    next = std::make_unique<QProcess>();
    next->setProcessChannelMode(QProcess::ForwardedChannels);
    next->start(BINARY, {"--shot"});
    QVERIFY(next->waitForStarted(5000));
    QVERIFY2(instance->waitForFinished(2000), "the instance was still running 2 s after the quit");
    QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance->exitCode(), 0);
    qInfo("the instance ended %lld ms after the quit", qint64(quitting.elapsed()));

    QVERIFY2(eventually([] { return bool(overlay()); }, 30000), "the --shot after the quit opened no overlay");
    QCOMPARE(next->state(), QProcess::Running);
    xdotool({"key", "Escape"});
    QVERIFY(eventually([] { return !overlay(); }));
    QCOMPARE(run(BINARY, {"--quit"}).status, 0);
    QVERIFY(next->waitForFinished(20000));
    QCOMPARE(next->exitCode(), 0);
}

void QuitTest::cleanupTestCase() {
    for (QProcess *p : {instance.get(), next.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    service.stop();
}

QTEST_MAIN(QuitTest)
#include "quit_test.moc"
