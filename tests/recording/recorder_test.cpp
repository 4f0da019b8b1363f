// The recorder without a display: its command line, its messages, nvidia-settings handling, and how it
// follows FFmpeg from start to end, with the real FFmpeg where one can run here and stand-in scripts
// for behaviour the real one does not show on this machine (ignoring "q", crashing, failing to start).

#include "fake_programs.h"
#include "recording/recorder.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// The last argument of the script (the output file) in $last.
const QString LAST_ARG = QStringLiteral("for last; do :; done\n");

} // namespace

class RecorderTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> bin; // a fresh folder of stand-in programs for each test
    std::unique_ptr<QTemporaryDir> out; // where recordings go
    QString system_path = qEnvironmentVariable("PATH");

    QString output() const { return out->filePath(QStringLiteral("vexmira_test.mp4")); }
    QString ffmpeg_stand_in(const QString &body) {
        return write_script(bin->path(), QStringLiteral("ffmpeg"), LAST_ARG + body);
    }

private slots:
    void init() {
        bin = std::make_unique<QTemporaryDir>();
        out = std::make_unique<QTemporaryDir>();
        QVERIFY(bin->isValid() && out->isValid());
    }

    void even_size_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("even");
        QTest::newRow("odd both") << QSize(641, 481) << QSize(640, 480);
        QTest::newRow("even") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("smallest") << QSize(2, 3) << QSize(2, 2);
        QTest::newRow("one wide") << QSize(1, 100) << QSize(0, 100);
    }
    void even_size() {
        QFETCH(QSize, size);
        QFETCH(QSize, even);
        QCOMPARE(vexmira::even_size(size), even);
    }

    void command_line_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<QStringList>("input");
        const QStringList x11 = {"-f", "x11grab",     "-framerate", "30", "-draw_mouse",
                                 "1",  "-video_size", "640x480",    "-i"};
        QTest::newRow("linux, DISPLAY set")
            << false << std::optional<QString>(":5") << (x11 + QStringList{":5+12,34"});
        QTest::newRow("linux, DISPLAY unset")
            << false << std::optional<QString>() << (x11 + QStringList{":0+12,34"});
        QTest::newRow("linux, DISPLAY empty")
            << false << std::optional<QString>("") << (x11 + QStringList{":0+12,34"});
        QTest::newRow("windows") << true << std::optional<QString>(":5")
                                 << QStringList{"-f",          "gdigrab", "-framerate",  "30",
                                                "-draw_mouse", "1",       "-offset_x",   "12",
                                                "-offset_y",   "34",      "-video_size", "640x480",
                                                "-i",          "desktop"};
    }
    void command_line() {
        QFETCH(bool, windows);
        QFETCH(std::optional<QString>, display);
        QFETCH(QStringList, input);
        EnvGuard env("DISPLAY", display);
        const QRect px(12, 34, 641, 481);
        QCOMPARE(capture_args(px, 640, 480, windows), input);
        const QStringList expected =
            QStringList{"-y", "-hide_banner", "-loglevel", "error"} + input +
            QStringList{"-r", "30",       "-c:v",    "libx264",   "-preset",    "veryfast",       "-crf",
                        "23", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "/videos/a b.mp4"};
        QCOMPARE(ffmpeg_args(px, 640, 480, QStringLiteral("/videos/a b.mp4"), windows), expected);
    }

    void failure_text_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no text") << QString() << 1 << "FFmpeg exited with code 1";
        QTest::newRow("no text, signal") << QString() << -15 << "FFmpeg exited with code -15";
        QTest::newRow("short text") << "Cannot open display" << 1 << "Cannot open display";
        QTest::newRow("exactly 400") << QString(400, 'a') << 1 << QString(400, 'a');
        QTest::newRow("long text keeps the end")
            << (QString(600, 'a') + QString(400, 'z')) << 1 << QString(400, 'z');
        // U+1F600 is two UTF-16 units; cutting between them must not leave half a character.
        QTest::newRow("cut inside a character")
            << (QString(10, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(399, 'z')) << 1
            << QString(399, 'z');
    }
    void failure_text() {
        QFETCH(QString, error);
        QFETCH(int, status);
        QFETCH(QString, message);
        QCOMPARE(failure_message(error, status), message);
    }

    void find_ffmpeg_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("app_files"); // files beside the executable
        QTest::addColumn<bool>("on_path");          // an executable "ffmpeg" on the search path
        QTest::addColumn<QString>("expected");      // relative to the app folder, "PATH", or empty
        QTest::newRow("development run, on PATH") << false << QStringList{"ffmpeg.exe"} << true << "PATH";
        QTest::newRow("development run, missing") << false << QStringList{"ffmpeg.exe"} << false << "";
        QTest::newRow("package, folder first")
            << true << QStringList{"ffmpeg/ffmpeg.exe", "ffmpeg.exe"} << true << "ffmpeg/ffmpeg.exe";
        QTest::newRow("package, beside") << true << QStringList{"ffmpeg.exe"} << true << "ffmpeg.exe";
        QTest::newRow("package, falls back to PATH") << true << QStringList{} << true << "PATH";
        QTest::newRow("package, nothing") << true << QStringList{} << false << "";
    }
    void find_ffmpeg() {
        QFETCH(bool, installed);
        QFETCH(QStringList, app_files);
        QFETCH(bool, on_path);
        QFETCH(QString, expected);
        QTemporaryDir app;
        QDir(app.path()).mkpath(QStringLiteral("ffmpeg"));
        for (const QString &name : app_files)
            write_text(app.filePath(name), QString());
        QString path_ffmpeg;
        if (on_path)
            path_ffmpeg = write_script(bin->path(), QStringLiteral("ffmpeg"), QString());
        // A file that is not executable is no program.
        write_text(out->filePath(QStringLiteral("ffmpeg")), QString());
        EnvGuard path("PATH", out->path() + QLatin1Char(':') + bin->path());

        const std::optional<QString> found = vexmira::find_ffmpeg(installed, app.path());
        if (expected.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else if (expected == QLatin1String("PATH"))
            QCOMPARE(found, std::optional<QString>(path_ffmpeg));
        else
            QCOMPARE(found, std::optional<QString>(app.filePath(expected)));
    }

    void query_flipping_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("on") << "echo 1" << std::optional<QString>("1");
        QTest::newRow("off, padded, more lines")
            << "printf '  0 \\r\\nnoise\\n'" << std::optional<QString>("0");
        QTest::newRow("leading blank lines") << "printf '\\n\\n 1\\n'" << std::optional<QString>("1");
        QTest::newRow("no output") << "exit 0" << std::optional<QString>();
        QTest::newRow("error status") << "echo 1; exit 1" << std::optional<QString>();
        QTest::newRow("killed") << "echo 1; kill -9 $$" << std::optional<QString>();
        QTest::newRow("too slow") << "echo 1; exec /bin/sleep 10" << std::optional<QString>();
        QTest::newRow("cannot start") << "#!/nonexistent/interpreter" << std::optional<QString>();
    }
    void query_flipping() {
        QFETCH(QString, body);
        QFETCH(std::optional<QString>, answer);
        const QString log = bin->filePath(QStringLiteral("calls"));
        if (body.startsWith(QLatin1String("#!")))
            write_script(bin->path(), QStringLiteral("nvidia-settings"), QString(), body.mid(2));
        else
            write_script(bin->path(), QStringLiteral("nvidia-settings"),
                         QStringLiteral("printf '%s\\n' \"$*\" >> '%1'\n%2\n").arg(log, body));
        EnvGuard path("PATH", bin->path());
        QCOMPARE(nvidia_flipping(std::nullopt, 500), answer);
        if (!body.startsWith(QLatin1String("#!")))
            QCOMPARE(read_text(log), QStringLiteral("-q AllowFlipping -t\n"));
    }

    void set_flipping() {
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        EnvGuard path("PATH", bin->path());
        QCOMPARE(nvidia_flipping(0), std::nullopt);
        QCOMPARE(nvidia.state(), QStringLiteral("0"));
        QCOMPARE(nvidia_flipping(1), std::nullopt);
        QCOMPARE(nvidia.calls(), QStringList({"-a AllowFlipping=0", "-a AllowFlipping=1"}));
        QCOMPARE(nvidia_flipping(), std::optional<QString>("1"));
    }

    void flipping_without_program() {
        // A stand-in outside the search path (here: the working folder) is never run.
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(bin->path());
        EnvGuard path("PATH", out->path());
        const auto answer = nvidia_flipping();
        nvidia_flipping(0);
        QDir::setCurrent(cwd);
        QCOMPARE(answer, std::nullopt);
        QCOMPARE(nvidia.calls(), QStringList());
    }

    // Failures found before FFmpeg runs: reported before `start` returns, with no process and no
    // nvidia-settings call.
    void refused_start_data() {
        QTest::addColumn<bool>("ffmpeg_on_path");
        QTest::addColumn<QRect>("px");
        QTest::addColumn<QString>("message");
        QTest::newRow("no ffmpeg") << false << QRect(0, 0, 640, 480) << "FFmpeg not found";
        QTest::newRow("1 x 100") << true << QRect(10, 10, 1, 100) << "Region too small";
        QTest::newRow("100 x 1") << true << QRect(10, 10, 100, 1) << "Region too small";
        QTest::newRow("empty") << true << QRect(10, 10, 0, 0) << "Region too small";
    }
    void refused_start() {
        QFETCH(bool, ffmpeg_on_path);
        QFETCH(QRect, px);
        QFETCH(QString, message);
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        const QString ran = bin->filePath(QStringLiteral("ffmpeg-ran"));
        if (ffmpeg_on_path)
            ffmpeg_stand_in(QStringLiteral("echo ran > '%1'\n").arg(ran));
        EnvGuard path("PATH", bin->path());

        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(!recorder.start(px, output()));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        QVERIFY(!recorder.active());
        QVERIFY(!recorder.process());
        QTest::qWait(700); // two poll periods: nothing more arrives
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(ran));
        QCOMPARE(nvidia.calls(), QStringList());
    }

    void cannot_start_ffmpeg() {
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        write_script(bin->path(), QStringLiteral("ffmpeg"), QString(),
                     QStringLiteral("/nonexistent/interpreter"));
        EnvGuard path("PATH", bin->path());
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QVERIFY(!recorder.start(QRect(0, 0, 64, 64), output()));
        QCOMPARE(failed.count(), 1);
        const QString msg = failed.at(0).at(0).toString();
        QVERIFY2(msg.startsWith(QLatin1String("Could not start FFmpeg: ")) &&
                     msg.size() > QStringLiteral("Could not start FFmpeg: ").size(),
                 qPrintable(msg));
        QVERIFY(!recorder.active());
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }

    // FFmpeg ends on its own; the poll judges the outcome by the output file first, then the error text.
    void outcome_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent failure") << "exit 3" << false << "FFmpeg exited with code 3";
        QTest::newRow("crash") << "kill -11 $$" << false << "FFmpeg exited with code -11";
        QTest::newRow("error text, trimmed")
            << "printf '\\n  [x11grab] Cannot open display\\n\\n' >&2; exit 1" << false
            << "[x11grab] Cannot open display";
        QTest::newRow("long error text")
            << QStringLiteral("printf '%1%2' >&2; exit 1").arg(QString(700, 'a'), QString(400, 'z')) << false
            << QString(400, 'z');
        QTest::newRow("invalid UTF-8")
            << "printf 'bad \\377 byte' >&2; exit 1" << false << QStringLiteral("bad \uFFFD byte");
        QTest::newRow("empty file") << ": > \"$last\"; exit 0" << false << "FFmpeg exited with code 0";
        QTest::newRow("file and error status")
            << "printf data > \"$last\"; echo 'Conversion failed' >&2; exit 1" << true << "";
        QTest::newRow("file and crash") << "printf data > \"$last\"; kill -9 $$" << true << "";
    }
    void outcome() {
        QFETCH(QString, body);
        QFETCH(bool, saved);
        QFETCH(QString, message);
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        ffmpeg_stand_in(body + QLatin1Char('\n'));
        EnvGuard path("PATH", bin->path());

        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        QVERIFY(recorder.active());
        QVERIFY(recorder.property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.active(), 5000);
        QTest::qWait(400);
        QCOMPARE(failed.count() + finished.count(), 1);
        if (saved) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toString(), output());
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), message);
        }
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }

    void unusable_display() {
        // The real FFmpeg, told to grab a display that does not exist.
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X9999")), "display :9999 exists here");
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        EnvGuard path("PATH", bin->path() + QLatin1Char(':') + system_path);
        EnvGuard display("DISPLAY", QStringLiteral(":9999"));
        if (!vexmira::find_ffmpeg(false))
            QSKIP("no ffmpeg installed");
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(10, 20, 320, 240), output()));
        QVERIFY(failed.wait(10000));
        const QString msg = failed.at(0).at(0).toString();
        QVERIFY2(msg.contains(QLatin1String("Cannot open display :9999+10,20")), qPrintable(msg));
        QVERIFY2(msg.endsWith(QLatin1String("Input/output error")), qPrintable(msg));
        QTest::qWait(400);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(output()));
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }

    // An FFmpeg that reads "q" but does not end is terminated after the stop time-out; the file decides.
    void terminated_after_stop_data() {
        QTest::addColumn<bool>("writes");
        QTest::newRow("file written") << true;
        QTest::newRow("nothing written") << false;
    }
    void terminated_after_stop() {
        QFETCH(bool, writes);
        const QString got = bin->filePath(QStringLiteral("stdin"));
        ffmpeg_stand_in(
            QStringLiteral(
                "%1IFS= read -r line; printf '%s|%s' \"$line\" \"$?\" > '%2'\nexec /bin/sleep 30\n")
                .arg(writes ? QStringLiteral("printf data > \"$last\"\n") : QString(), got));
        EnvGuard path("PATH", bin->path());

        Recorder recorder(nullptr, RecorderLimits{5000, 500, 300});
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        QTest::qWait(300);
        recorder.stop();
        recorder.stop(); // the second request changes nothing
        QVERIFY(recorder.active());
        // "q" arrived alone and the pipe was closed after it (read ends at end of input, status 1).
        QTRY_COMPARE_WITH_TIMEOUT(read_text(got), QStringLiteral("q|1"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.active(), 5000);
        QTest::qWait(1000); // beyond a second time-out, were there one
        QCOMPARE(failed.count() + finished.count(), 1);
        if (writes)
            QCOMPARE(finished.at(0).at(0).toString(), output());
        else
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("FFmpeg exited with code -15"));
    }

    void stop_while_idle() {
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        recorder.stop();
        QTest::qWait(400);
        QCOMPARE(failed.count() + finished.count(), 0);
        QVERIFY(!recorder.active());
    }

    void second_start_while_recording() {
        ffmpeg_stand_in(QStringLiteral("read -r line\nprintf data > \"$last\"\n"));
        EnvGuard path("PATH", bin->path());
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        const QProcess *first = recorder.process();
        QVERIFY(!recorder.start(QRect(0, 0, 64, 64), out->filePath(QStringLiteral("other.mp4"))));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(recorder.process(), first);
        recorder.stop();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toString(), output());
        QCOMPARE(failed.count(), 1);
    }

    void destroyed_while_recording() {
        // Flipping comes back and FFmpeg still finishes its file when the recorder goes away early.
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        ffmpeg_stand_in(QStringLiteral("read -r line\n[ \"$line\" = q ] && printf data > \"$last\"\n"));
        EnvGuard path("PATH", bin->path());
        {
            Recorder recorder;
            QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        }
        QCOMPARE(read_text(output()), QStringLiteral("data"));
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(RecorderTest)
#include "recorder_test.moc"
