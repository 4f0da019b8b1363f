// The desktop portal's picture file never stays behind, with the real program in a headless Wayland
// session (scripts/with-wayland with the slow grim stand-in of stand-ins/ on the portal back-end's
// PATH): not when the program quits while the portal still works, not when it gave up waiting (10 s)
// before the answer came, and not when it was killed during the call: the next start removes it.
#include "build_paths.h"
#include "session.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace vexmira::test;

namespace {

const QString BINARY = build_file(QStringLiteral("src/app/vexmira"));

// The lines of a file the grim stand-in keeps in the home folder.
QStringList noted(const QString &name) {
    QFile f(QDir::home().filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class PortalLeftoverTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void quit_during_the_portal_call();
    void answer_after_giving_up();
    void killed_during_the_portal_call();

private:
    // Starts the program as the instance, with its command word.
    bool start_instance(const QStringList &args = {});
    // Waits until the portal's back-end has started on the screenshot asked for (by the instance's
    // start, or by `--shot` handed to it when `ask`); the file the back-end writes.
    QString shot_under_way(bool ask);
    // Waits until the back-end has written the file of its last call.
    bool back_end_done();

    QProcess instance;
    qsizetype calls_before = 0;
    qsizetype done_before = 0;
};

void PortalLeftoverTest::init() {
    calls_before = noted(QStringLiteral("grim-paths")).size();
    done_before = noted(QStringLiteral("grim-done")).size();
}

void PortalLeftoverTest::cleanup() {
    set_grim_mode(QString());
    if (instance.state() != QProcess::NotRunning) {
        run_program(BINARY, {QStringLiteral("--quit")});
        if (!instance.waitForFinished(20000))
            instance.kill();
        instance.waitForFinished(5000);
    }
    // No test leaves a picture for the next one.
    const QStringList calls = noted(QStringLiteral("grim-paths"));
    if (!calls.isEmpty())
        QFile::remove(calls.last());
}

bool PortalLeftoverTest::start_instance(const QStringList &args) {
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, args);
    return instance.waitForStarted(10000);
}

QString PortalLeftoverTest::shot_under_way(bool ask) {
    if (ask && run_program(BINARY, {QStringLiteral("--shot")}).status != 0)
        return {};
    if (!eventually([&] { return noted(QStringLiteral("grim-paths")).size() > calls_before; }, 30000))
        return {};
    return noted(QStringLiteral("grim-paths")).last();
}

bool PortalLeftoverTest::back_end_done() {
    return eventually([&] { return noted(QStringLiteral("grim-done")).size() > done_before; }, 30000);
}

void PortalLeftoverTest::quit_during_the_portal_call() {
    set_grim_mode(QStringLiteral("slow 3"));
    QVERIFY(start_instance({QStringLiteral("--shot")}));
    const QString file = shot_under_way(false);
    QVERIFY(!file.isEmpty());
    QTest::qWait(500);
    QCOMPARE(run_program(BINARY, {QStringLiteral("--quit")}).status, 0);
    QVERIFY2(instance.waitForFinished(30000), "the program did not end after Quit");
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QVERIFY(back_end_done());
    QVERIFY2(eventually([&] { return !QFile::exists(file); }, 10000), qPrintable(file + " was left behind"));
}

void PortalLeftoverTest::answer_after_giving_up() {
    set_grim_mode(QStringLiteral("slow 13"));
    QVERIFY(start_instance({QStringLiteral("--shot")}));
    const QString file = shot_under_way(false);
    QVERIFY(!file.isEmpty());
    // The program gives up after 10 s and says so; the answer comes 3 s later.
    QVERIFY2(eventually([] { return notification_calls().contains(QLatin1String("did not answer within 10 seconds")); },
                        30000),
             qPrintable("no balloon for the missing answer: " + notification_calls().right(2000)));
    QVERIFY(back_end_done());
    QVERIFY2(eventually([&] { return !QFile::exists(file); }, 10000), qPrintable(file + " was left behind"));
    QCOMPARE(instance.state(), QProcess::Running);
}

void PortalLeftoverTest::killed_during_the_portal_call() {
    // A first shot, cancelled on its overlay, lets the program learn where the portal writes.
    QVERIFY(start_instance({QStringLiteral("--shot")}));
    const QString first = shot_under_way(false);
    QVERIFY(!first.isEmpty());
    QVERIFY(back_end_done());
    QVERIFY2(eventually([&] {
                 for (const SessionWindow &w : windows_of(instance.processId()))
                     if (w.fullscreen && w.focused)
                         return true;
                 return false;
             }),
             "no overlay after --shot");
    QVERIFY(keys({QStringLiteral("-k"), QStringLiteral("Escape")}));
    QVERIFY2(eventually([&] { return windows_of(instance.processId()).isEmpty(); }), "the overlay stayed");

    // The second shot's program ends at once, without a word, while the portal works.
    init();
    set_grim_mode(QStringLiteral("slow 3"));
    const QString file = shot_under_way(true);
    QCOMPARE(file, first);
    ::kill(pid_t(instance.processId()), SIGKILL);
    QVERIFY(instance.waitForFinished(10000));
    QVERIFY(back_end_done());
    // The portal wrote its picture for nobody.
    QVERIFY2(eventually([&] { return QFile::exists(file); }), qPrintable(file + " never appeared"));

    // The next start removes it.
    QVERIFY(start_instance());
    QVERIFY2(eventually([&] { return !QFile::exists(file); }, 10000), qPrintable(file + " was left behind"));
}

QTEST_GUILESS_MAIN(PortalLeftoverTest)
#include "portal_leftover_test.moc"
