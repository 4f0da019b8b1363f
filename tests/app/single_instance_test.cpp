// One instance per user: real processes of the real binary on a real X display with a tray host.
#include "app/single_instance.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <memory>
#include <signal.h>

using namespace vexmira;
using vexmira::test::eventually;

namespace {

const QString BINARY = QStringLiteral(VEXMIRA_BINARY_DIR "/src/app/vexmira");

QString socket_path() {
    return QDir(QDir::tempPath()).filePath(server_name());
}

bool answers() {
    QLocalSocket s;
    s.connectToServer(server_name());
    return s.waitForConnected(300);
}

std::unique_ptr<QProcess> start_instance(const QStringList &args = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(BINARY, args);
    return p;
}

int run_client(const QStringList &args, int ms = 20000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(BINARY, args);
    if (!p.waitForFinished(ms))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void second_start_hands_over_and_quit_stops_instance();
    void quit_with_nothing_running_starts_nothing();
    void killed_instance_is_replaced();
    void words_are_exact_after_stripping();

private:
    std::unique_ptr<QProcess> instance;
};

void SingleInstanceTest::cleanup() {
    if (instance && instance->state() != QProcess::NotRunning) {
        instance->kill();
        instance->waitForFinished(5000);
    }
    instance.reset();
    QFile::remove(socket_path());
}

void SingleInstanceTest::second_start_hands_over_and_quit_stops_instance() {
    instance = start_instance();
    QVERIFY(eventually(answers));

    // A second start without a word proves an instance runs, and ends at once.
    QCOMPARE(run_client({}), 0);
    QCOMPARE(instance->state(), QProcess::Running);

    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
    QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket_path()));
}

void SingleInstanceTest::quit_with_nothing_running_starts_nothing() {
    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(!QFileInfo::exists(socket_path()));
    QVERIFY(!answers());
}

void SingleInstanceTest::killed_instance_is_replaced() {
    instance = start_instance();
    QVERIFY(eventually(answers));
    ::kill(static_cast<pid_t>(instance->processId()), SIGKILL);
    QVERIFY(instance->waitForFinished(5000));
    QVERIFY2(QFileInfo::exists(socket_path()), "a killed instance leaves its socket behind");
    QVERIFY(!answers());

    instance = start_instance();
    QVERIFY(eventually(answers));
    QCOMPARE(instance->state(), QProcess::Running);
    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
}

void SingleInstanceTest::words_are_exact_after_stripping() {
    instance = start_instance();
    QVERIFY(eventually(answers));

    for (const QByteArray &ignored :
         {QByteArray("QUIT"), QByteArray("qui"), QByteArray("\xff\xfequit"), QByteArray()}) {
        QVERIFY(send(server_name(), QString::fromLatin1(ignored)) || ignored.isEmpty());
        QLocalSocket s;
        s.connectToServer(server_name());
        QVERIFY(s.waitForConnected(1000));
        s.write(ignored);
        s.waitForBytesWritten(500);
        s.disconnectFromServer();
    }
    QTest::qWait(1500);
    QCOMPARE(instance->state(), QProcess::Running);

    QVERIFY(send(server_name(), QStringLiteral("quit\n")));
    QVERIFY(instance->waitForFinished(20000));
    QCOMPARE(instance->exitCode(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
