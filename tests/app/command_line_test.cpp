// The command line: parsed before any GUI object exists, checked both as a function and against the
// real binary without a display.
#include "build_paths.h"
#include "core/version.h"
#include "launch/command_line.h"

#include <QProcess>
#include <QTest>

using namespace vexmira;

// Qt Test runs each `_data` slot first, then the slot of the same name once for each row it added.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void binary_data();
    void binary();
};

void CommandLineTest::parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("exits");
    // `status` is compared only in rows that exit, and `command` only in rows that do not.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("err_contains");

    QTest::newRow("none") << QStringList{} << false << 0 << ""
                          << "";
    QTest::newRow("shot") << QStringList{"--shot"} << false << 0 << "shot"
                          << "";
    QTest::newRow("record") << QStringList{"--record"} << false << 0 << "record"
                            << "";
    QTest::newRow("history") << QStringList{"--history"} << false << 0 << "history"
                             << "";
    QTest::newRow("quit") << QStringList{"--quit"} << false << 0 << "quit"
                          << "";
    // Repeating one option is no conflict; only two different members of the group are refused, as
    // in the next row.
    QTest::newRow("same twice") << QStringList{"--shot", "--shot"} << false << 0 << "shot"
                                << "";
    QTest::newRow("two of the group") << QStringList{"--shot", "--record"} << true << 2 << ""
                                      << "argument --record: not allowed with argument --shot";
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << true << 2 << ""
                             << "unrecognized arguments: --frobnicate";
    // Option names are case-sensitive: the upper-case spelling is refused with status 2 and named
    // in the error.
    QTest::newRow("abbreviation is not a word") << QStringList{"--SHOT"} << true << 2 << ""
                                                << "--SHOT";
    // A version request ends with status 0 even though an unknown option stands before it.
    QTest::newRow("version wins") << QStringList{"--bogus", "--version"} << true << 0 << ""
                                  << "";
    QTest::newRow("help") << QStringList{"-h"} << true << 0 << ""
                          << "";
    QTest::newRow("end of options alone") << QStringList{"--"} << false << 0 << "" << "";
    QTest::newRow("end of options after a word") << QStringList{"--shot", "--"} << false << 0 << "shot" << "";
    // The newline is part of the expected text: it shows that nothing was printed between the
    // space and the line end, which is how an empty word appears.
    QTest::newRow("an empty word") << QStringList{""} << true << 2 << ""
                                   << "unrecognized arguments: \n";
    // After `--` the word is no longer read as an option, and it is refused as an argument instead
    // of selecting the command.
    QTest::newRow("no option after the end") << QStringList{"--", "--shot"} << true << 2 << ""
                                             << "unrecognized arguments: --shot";
}

// Runs the parser in-process. The words passed in are the arguments alone, without a program name
// in front.
void CommandLineTest::parse() {
    QFETCH(QStringList, args);
    QFETCH(bool, exits);
    QFETCH(int, status);
    QFETCH(QString, command);
    QFETCH(QString, err_contains);
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(arg.toStdString());
    const CommandLine cl = parse_command_line(words);
    QCOMPARE(cl.action == CommandLine::Action::Exit, exits);
    if (exits)
        QCOMPARE(cl.exit_status, status);
    else
        QCOMPARE(QString::fromStdString(cl.command), command);
    // An error must begin with the full usage text and then hold the expected message. Rows with
    // an empty `err_contains` leave `err` unchecked, the successful exits for help and version
    // among them.
    if (!err_contains.isEmpty()) {
        const QString err = QString::fromStdString(cl.err);
        QVERIFY2(err.startsWith(QString::fromStdString(usage_text())), qPrintable(err));
        QVERIFY2(err.contains(err_contains), qPrintable(err));
    }
}

// The help rows leave `out` empty because binary() checks help output by fragments and does not
// read that column for them.
void CommandLineTest::binary_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err_contains");

    // The version macro and the newline are joined into one literal, so the output must be exactly
    // the version and a line end.
    QTest::newRow("version") << QStringList{"--version"} << 0 << VEXMIRA_VERSION "\n"
                             << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << ""
                        << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << ""
                            << "";
    QTest::newRow("shot and record") << QStringList{"--shot", "--record"} << 2 << ""
                                     << "not allowed with";
    QTest::newRow("unknown option") << QStringList{"--nope"} << 2 << ""
                                    << "unrecognized arguments";
}

// Starts the built program once per row and checks exit code, standard output and standard error
// together.
void CommandLineTest::binary() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err_contains);

    // No display at all: anything that got as far as a GUI object would abort.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A platform plugin chosen in the test's own environment, such as offscreen, would let a GUI
    // object start without a display and hide the failure this test looks for.
    env.remove("QT_QPA_PLATFORM");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(vexmira::test::build_file(QStringLiteral("src/app/vexmira")), args);
    // False both when the program could not start and when it has not ended within 20 seconds.
    QVERIFY(p.waitForFinished(20000));
    const QString stdout_text = QString::fromUtf8(p.readAllStandardOutput());
    const QString stderr_text = QString::fromUtf8(p.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    // Help is recognised by the arguments, as its status 0 is shared with the version row, which
    // needs an exact match instead.
    if (args.contains("-h") || args.contains("--help")) {
        QVERIFY(stdout_text.startsWith(
            "usage: vexmira [-h] [--shot | --record | --history | --quit] [--version]"));
        for (const char *help : {"capture a region and upload it", "start (or stop) a region recording",
                                 "open the History window", "quit the running instance", "Vexmira " VEXMIRA_VERSION})
            QVERIFY2(stdout_text.contains(help), help);
    } else if (status == 0) {
        QCOMPARE(stdout_text, out);
    } else {
        // On an error, standard output stays empty and both usage and message go to standard
        // error.
        QVERIFY(stdout_text.isEmpty());
        QVERIFY2(stderr_text.startsWith("usage: vexmira"), qPrintable(stderr_text));
        QVERIFY2(stderr_text.contains(err_contains), qPrintable(stderr_text));
    }
}

// The guiless main creates a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
