// SIGKILL at random moments while another process adds entries: history.json must always load, keep its
// layout, and hold every entry whose add() had returned.

#include "history/history_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <random>

using nlohmann::ordered_json;

// Two processes play the crash: this one starts the adding program, kills it, and compares the
// lines it printed with the file it left behind.
class HistoryKillTest : public QObject {
    Q_OBJECT
private slots:
    void kill_during_adds();
};

void HistoryKillTest::kill_during_adds() {
    const QString loop =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("history_add_loop"));
    QVERIFY(QFileInfo(loop).isExecutable());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // An XDG_DATA_HOME inherited from the session would win over HOME and send the child's history
    // somewhere other than `path`.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    const QString path = QDir(home.path()).filePath(QStringLiteral(".local/share/Vexmira/history.json"));

    // HISTORY_KILL_SEED repeats a run.
    bool fixed = false;
    // toUInt() clears `fixed` when the variable is unset or not a number, and a random seed is
    // drawn instead. The seed is logged so that a failing run can be repeated with the same
    // pauses.
    const quint32 given = qEnvironmentVariable("HISTORY_KILL_SEED").toUInt(&fixed);
    const quint32 seed = fixed ? given : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pause_ms(0, 60);
    std::uniform_int_distribution<int> early(0, 4);

    QSet<QString> confirmed;
    int kills_during_adds = 0;
    // Kills that left a history.tmp behind: they came between its creation and the rename.
    int kills_mid_save = 0;
    // The rounds share one home and one `confirmed` set, so each child loads what the previous
    // kill left, and an entry confirmed in round 3 must still be there in round 49.
    for (int round = 0; round < 50; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(loop, QStringList());
        QVERIFY(child.waitForStarted());
        if (early(rng) == 0) {
            // Now and then while it starts up and loads.
            QTest::qSleep(pause_ms(rng) / 4);
        } else {
            // A readable line means that at least one add() has returned. The loop also ends when
            // the child stops by itself, which the exit status check below then reports.
            while (!child.canReadLine() && child.state() == QProcess::Running)
                child.waitForReadyRead(10000);
            QTest::qSleep(pause_ms(rng));
            ++kills_during_adds;
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        // Death by signal counts as CrashExit; a child that returned 1 after a failed add() would
        // show NormalExit and fail here with its error text.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());

        const QString tmp = QDir(home.path()).filePath(QStringLiteral(".local/share/Vexmira/history.tmp"));
        if (QFileInfo::exists(tmp)) {
            ++kills_mid_save;
            QVERIFY(QFile::remove(tmp));
        }
        const QByteArray out = child.readAllStandardOutput();
        QList<QByteArray> lines = out.split('\n');
        lines.removeLast(); // an unfinished line, or the empty text after the last line break
        for (const QByteArray &line : lines)
            confirmed.insert(QString::fromUtf8(line));

        // A kill during start-up can come before the first save, so a missing file is fine as long
        // as no URL was ever printed.
        if (!QFileInfo::exists(path)) {
            QVERIFY2(confirmed.isEmpty(), "entries were reported saved but there is no history.json");
            continue;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const ordered_json doc = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        QVERIFY2(doc.is_array(),
                 qPrintable(QStringLiteral("round %1: history.json does not load").arg(round)));
        QCOMPARE(QByteArray::fromStdString(vexmira::history_json::serialize_history(doc)), bytes);
        QSet<QString> on_disk;
        for (const ordered_json &e : doc)
            on_disk.insert(vexmira::entry_url(e));
        // Checked one way only: the file may hold more than was printed, as a kill can fall
        // between the save and the print.
        for (const QString &url : std::as_const(confirmed))
            QVERIFY2(on_disk.contains(url),
                     qPrintable(QStringLiteral("round %1: lost %2").arg(round).arg(url)));
    }
    qInfo("50 kills: %d after the first add, %d in the middle of a save; %lld entries confirmed, none lost",
          kills_during_adds, kills_mid_save, static_cast<long long>(confirmed.size()));
    QVERIFY(confirmed.size() > 50);
}

QTEST_GUILESS_MAIN(HistoryKillTest)
#include "history_kill_test.moc"
