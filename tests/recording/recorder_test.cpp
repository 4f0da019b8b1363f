// The recorder without a display: its command line, its messages, nvidia-settings handling, and how it
// follows FFmpeg from start to end, with the real FFmpeg where one can run here and stand-in scripts
// for behaviour the real one does not show on this machine (ignoring "q", crashing, failing to start).

#include "fake_programs.h"
#include "recording/ffmpeg_command.h"
#include "recording/recorder.h"
#include "recording/recording_file.h"
#include "recording/screen_region.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// The last argument of the script (the output file) in $last.
const QString LAST_ARG = QStringLiteral("for last; do :; done\n");

// An MP4 box: 32-bit size, type, contents.
QByteArray box(const char *type, const QByteArray &contents) {
    QByteArray size(4, '\0');
    // The size counts the 8 header bytes too, most significant byte first. The 24 bytes inside
    // `FTYP` give 32, stored as 00 00 00 20.
    qToBigEndian<quint32>(quint32(8 + contents.size()), size.data());
    // Exactly four characters of `type` are copied, without a terminating zero, so `type` must
    // have at least four.
    return size + QByteArray(type, 4) + contents;
}

// A box with a 64-bit size.
QByteArray large_box(const char *type, const QByteArray &contents) {
    QByteArray size(8, '\0');
    // This header takes 16 bytes: the 32-bit size field, the type and the 64-bit size. Contents of
    // "xyz" therefore give a size of 19.
    qToBigEndian<quint64>(quint64(16 + contents.size()), size.data());
    // A 32-bit size of 1 says that the real size follows the type. The explicit length of 4 is
    // needed because the literal starts with zero bytes, and a plain conversion would stop at the
    // first one.
    return QByteArray("\0\0\0\1", 4) + QByteArray(type, 4) + size + contents;
}

// The length is spelled out because the brand list contains zero bytes. It has to be changed
// together with the literal.
const QByteArray FTYP = box("ftyp", QByteArray("isom\0\0\2\0isomiso2avc1mp41", 24));
const QByteArray MVHD = box("mvhd", QByteArray(100, '\0'));
// Eight bytes of contents make this a 16-byte box that counts as media data. The rows for a
// recording without frames use `box("mdat", {})`, which is a bare 8-byte header.
const QByteArray MDAT = box("mdat", QByteArray("\0\0\0\x10\x65\x88\x84\0", 8));

// A track whose media handler is `handler` ("vide", "soun", ...).
QByteArray trak(const char *handler) {
    // The handler type starts 8 bytes into the contents, after the version, the flags and one
    // unused field. The 13 zeros after it are 12 reserved bytes and an empty name.
    const QByteArray hdlr = box("hdlr", QByteArray(8, '\0') + QByteArray(handler, 4) + QByteArray(13, '\0'));
    // The handler sits two levels down, in trak/mdia/hdlr, and both levels have another box in
    // front of it, so a reader has to step over siblings to learn what kind of track this is.
    return box("trak", box("tkhd", QByteArray(84, '\0')) +
                           box("mdia", box("mdhd", QByteArray(24, '\0')) + hdlr + box("minf", {})));
}

// The index box, with `tracks` between the movie header and the user data. Several `trak` results
// can be joined and passed together; an empty array gives an index without tracks.
QByteArray moov(const QByteArray &tracks) {
    return box("moov", MVHD + tracks + box("udta", QByteArray(90, '\0')));
}

// Replaces the file at `path`. A failed open or a short write ends the whole test program, because
// a QVERIFY in a helper would return from the helper alone and let the test go on with a bad file.
void write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class RecorderTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> bin; // a fresh folder of stand-in programs for each test
    // Kept apart from `bin` so that `outcome` can demand a completely empty folder after a failed
    // recording.
    std::unique_ptr<QTemporaryDir> out; // where recordings go
    // Read when the test object is built, before any test changes PATH. `unusable_display` needs
    // it to reach the installed FFmpeg.
    QString system_path = qEnvironmentVariable("PATH");

    // Names the file without creating it, so its existence later shows that an FFmpeg wrote it.
    QString output() const { return out->filePath(QStringLiteral("vexmira_test.mp4")); }
    // Puts an "ffmpeg" script into `bin`. The line in front of `body` loops over all arguments and
    // leaves the final one in $last, which is the recording's path because `ffmpeg_args` puts that
    // at the end.
    QString ffmpeg_stand_in(const QString &body) {
        return write_script(bin->path(), QStringLiteral("ffmpeg"), LAST_ARG + body);
    }

private slots:
    // Assigning new folders destroys the previous ones and deletes their contents, so no script,
    // log or recording carries over from one data row to the next.
    void init() {
        bin = std::make_unique<QTemporaryDir>();
        out = std::make_unique<QTemporaryDir>();
        QVERIFY(bin->isValid() && out->isValid());
    }

    // Each side is rounded down to an even number on its own: 641 x 481 becomes 640 x 480. A side
    // of 1 becomes 0, and `refused_start` expects such a region to be turned down.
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
        // The namespace is needed because inside the class the plain name finds this test slot
        // instead of the function under test. The same holds for the other slots named after what
        // they test.
        QCOMPARE(vexmira::even_size(size), even);
    }

    void command_line_data() {
        QTest::addColumn<bool>("windows");
        // An empty optional means that DISPLAY is not set at all, which is a different case from
        // being set to an empty string. Both are expected to fall back to ":0".
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<QRect>("px");
        QTest::addColumn<QStringList>("input");
        // The region is odd-sized while 640 and 480 are passed separately, so the expected
        // "640x480" can come from those two arguments alone. The rectangle supplies the position.
        const QRect px(12, 34, 641, 481);
        const QStringList x11 = {"-f", "x11grab",     "-framerate", "30", "-fpsprobesize", "0", "-draw_mouse",
                                 "1",  "-video_size", "640x480",    "-i"};
        // The position is appended to the display name: ":5" and a corner at 12,34 become
        // ":5+12,34".
        QTest::newRow("linux, DISPLAY set")
            << false << std::optional<QString>(":5") << px << (x11 + QStringList{":5+12,34"});
        QTest::newRow("linux, DISPLAY unset")
            << false << std::optional<QString>() << px << (x11 + QStringList{":0+12,34"});
        QTest::newRow("linux, DISPLAY empty")
            << false << std::optional<QString>("") << px << (x11 + QStringList{":0+12,34"});
        const auto gdigrab = [](const QString &x, const QString &y) {
            return QStringList{"-f",        "gdigrab", "-framerate", "30", "-draw_mouse", "1",           "-offset_x",
                               x,           "-offset_y", y,          "-video_size", "640x480", "-i", "desktop"};
        };
        // DISPLAY is set here as well, to show that it has no influence on the Windows arguments.
        // The position goes into two options of its own instead of the input name.
        QTest::newRow("windows") << true << std::optional<QString>(":5") << px << gdigrab("12", "34");
        // A monitor left of and above the primary one has negative desktop coordinates.
        QTest::newRow("windows, monitor at a negative origin")
            << true << std::optional<QString>() << QRect(-1280, -200, 640, 481) << gdigrab("-1280", "-200");
    }
    void command_line() {
        QFETCH(bool, windows);
        QFETCH(std::optional<QString>, display);
        QFETCH(QRect, px);
        QFETCH(QStringList, input);
        EnvGuard env("DISPLAY", display);
        QCOMPARE(capture_args(px, 640, 480, windows), input);
        // FFmpeg applies options to the next file named on the command line, so the order matters:
        // the capture options have to come before "-i", and the encoder options between the input
        // and the output path.
        const QStringList expected =
            QStringList{"-y", "-hide_banner", "-loglevel", "error"} + input +
            QStringList{"-r", "30",       "-c:v",    "libx264",   "-preset",    "veryfast",       "-crf",
                        "23", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "/videos/a b.mp4"};
        // The blank in the path must survive inside a single list element. Nothing is quoted,
        // since QProcess hands over the list without a shell.
        QCOMPARE(ffmpeg_args(px, 640, 480, QStringLiteral("/videos/a b.mp4"), windows), expected);
    }

    void failure_text_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no text") << QString() << 1 << "FFmpeg exited with code 1";
        // A process ended by a signal has the negated signal number as its status, so -15 stands
        // for SIGTERM.
        QTest::newRow("no text, signal") << QString() << -15 << "FFmpeg exited with code -15";
        // Error text takes the place of the status altogether; the code is mentioned when there is
        // no text.
        QTest::newRow("short text") << "Cannot open display" << 1 << "Cannot open display";
        QTest::newRow("exactly 400") << QString(400, 'a') << 1 << QString(400, 'a');
        // The limit is 400 UTF-16 units counted from the end, so 1000 units lose their first 600.
        // The row below has 10 + 2 + 399 = 411 units: the last 400 would begin with the second
        // half of the pair, which is dropped too, leaving 399.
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

    // What the boxes of a finished file say about its video: only a well-formed MP4 counts as certainly
    // without video; anything odd is left to the user.
    void mp4_video_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Mp4Video>("video");
        const QByteArray video = moov(trak("vide"));
        const QByteArray no_tracks = moov({});
        QTest::newRow("faststart recording") << (FTYP + video + box("free", {}) + MDAT) << Mp4Video::present;
        // The index may come before or after the media data, so the answer has to wait until both
        // have been looked for.
        QTest::newRow("index at the end") << (FTYP + MDAT + video) << Mp4Video::present;
        // The first track is not enough to decide; a video track may follow a sound track.
        QTest::newRow("sound before video")
            << (FTYP + moov(trak("soun") + trak("vide")) + MDAT) << Mp4Video::present;
        QTest::newRow("64-bit sizes")
            << (FTYP + large_box("moov", MVHD + trak("vide")) + large_box("mdat", "xyz"))
            << Mp4Video::present;
        // A size of 0 means that the box runs to the end of the file. Here that leaves the 6 bytes
        // of "frames" as media data, while the row for empty media data to the end has nothing
        // after the same header.
        QTest::newRow("media data to the end of the file")
            << (FTYP + video + QByteArray("\0\0\0\0mdat", 8) + "frames") << Mp4Video::present;
        // What FFmpeg leaves when asked to stop before its first frame.
        QTest::newRow("empty media data, no track")
            << (FTYP + no_tracks + box("free", {}) + box("mdat", {})) << Mp4Video::absent;
        // A video track alone does not make a recording: the index can describe one although no
        // frame was ever written.
        QTest::newRow("empty media data, video track")
            << (FTYP + video + box("mdat", {})) << Mp4Video::absent;
        QTest::newRow("empty media data to the end")
            << (FTYP + video + QByteArray("\0\0\0\0mdat", 8)) << Mp4Video::absent;
        QTest::newRow("no media data") << (FTYP + video) << Mp4Video::absent;
        // Without any media data there is nothing to repair, so a missing index still gives
        // `absent`. The same file with `MDAT` in it gives `unknown`.
        QTest::newRow("header only") << FTYP << Mp4Video::absent;
        QTest::newRow("no track") << (FTYP + no_tracks + MDAT) << Mp4Video::absent;
        QTest::newRow("sound only") << (FTYP + moov(trak("soun")) + MDAT) << Mp4Video::absent;
        // Media data without an index: an interrupted recording, perhaps repairable.
        QTest::newRow("no index") << (FTYP + box("free", {}) + MDAT) << Mp4Video::unknown;
        // The last box still announces 16 bytes, but 13 are left.
        QTest::newRow("last box cut off") << (FTYP + video + MDAT).chopped(3) << Mp4Video::unknown;
        // The last box claims 0x1000 = 4096 bytes and has 8. Without it the file would be
        // `absent`, so this one bad size has to change the verdict.
        QTest::newRow("box larger than the file")
            << (FTYP + video + box("mdat", {}) + QByteArray("\0\0\x10\0free", 8)) << Mp4Video::unknown;
        // A size of 4 is less than the 8 bytes of the header that holds it. Stepping forward by it
        // would land inside the same header.
        QTest::newRow("box smaller than its header")
            << (FTYP + QByteArray("\0\0\0\4free", 8) + box("mdat", {})) << Mp4Video::unknown;
        // The size of 1 promises 8 more bytes of size, and the file ends after 2 of them.
        QTest::newRow("64-bit size cut off")
            << (FTYP + QByteArray("\0\0\0\1mdat\0\0", 10)) << Mp4Video::unknown;
        // The outer sizes all agree. The fault is one level down, where "mdia" claims 0x40 = 64
        // bytes inside a track that holds 8, so checking the top-level boxes is not enough.
        QTest::newRow("track cut off inside")
            << (FTYP + box("moov", MVHD + box("trak", QByteArray("\0\0\0\x40mdia", 8))) + box("mdat", {}) +
                MDAT)
            << Mp4Video::unknown;
        // Six bytes of contents end before offset 8, where the handler type would start, so the
        // kind of track cannot be told.
        QTest::newRow("handler cut short")
            << (FTYP + box("moov", box("trak", box("mdia", box("hdlr", QByteArray(6, '\0'))))) + MDAT)
            << Mp4Video::unknown;
        // With `FTYP` in front, the same boxes would be `absent`.
        QTest::newRow("not starting with ftyp") << (no_tracks + box("mdat", {})) << Mp4Video::unknown;
        QTest::newRow("garbage") << QByteArray("data") << Mp4Video::unknown;
        QTest::newRow("garbage, long") << QByteArray(5000, '\xA5') << Mp4Video::unknown;
        // An empty file is `unknown` at this level, although `outcome` expects an empty recording
        // to be reported as failed. The size therefore has to be judged separately from the boxes.
        QTest::newRow("empty") << QByteArray() << Mp4Video::unknown;
    }
    void mp4_video() {
        QFETCH(QByteArray, bytes);
        QFETCH(Mp4Video, video);
        // The buffer works on `bytes` directly instead of a copy, so `bytes` must stay alive and
        // unchanged while it is read.
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(vexmira::mp4_video(buffer), video);
    }

    void find_ffmpeg_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("app_files"); // files beside the executable
        QTest::addColumn<bool>("on_path");          // an executable "ffmpeg" on the search path
        QTest::addColumn<QString>("expected");      // relative to the app folder, "PATH", or empty
        // Without `installed`, a program beside the executable is ignored and the search path
        // alone counts.
        QTest::newRow("development run, on PATH") << false << QStringList{"ffmpeg.exe"} << true << "PATH";
        QTest::newRow("development run, missing") << false << QStringList{"ffmpeg.exe"} << false << "";
        // For a package the order is the "ffmpeg" subfolder, then the application's own folder,
        // then the search path.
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
        // Created for every row, including those without a file in it, so an empty subfolder must
        // not be taken for a find.
        QDir(app.path()).mkpath(QStringLiteral("ffmpeg"));
        for (const QString &name : app_files)
            write_text(app.filePath(name), QString());
        QString path_ffmpeg;
        if (on_path)
            path_ffmpeg = write_script(bin->path(), QStringLiteral("ffmpeg"), QString());
        // A file that is not executable is no program.
        write_text(out->filePath(QStringLiteral("ffmpeg")), QString());
        // `out` comes first, so the search meets the non-executable file before the real script in
        // `bin` and has to go on past it.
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
        // The answer is the first line that is not blank, with surrounding white space and the
        // carriage return removed; later lines are ignored.
        QTest::newRow("off, padded, more lines")
            << "printf '  0 \\r\\nnoise\\n'" << std::optional<QString>("0");
        QTest::newRow("leading blank lines") << "printf '\\n\\n 1\\n'" << std::optional<QString>("1");
        QTest::newRow("no output") << "exit 0" << std::optional<QString>();
        // The printed "1" must be thrown away when the program fails, is killed or runs out of
        // time.
        QTest::newRow("error status") << "echo 1; exit 1" << std::optional<QString>();
        QTest::newRow("killed") << "echo 1; kill -9 $$" << std::optional<QString>();
        // The sleep lasts 10 seconds against a limit of 500 ms. `exec` lets it replace the shell,
        // so ending the process ends the sleep as well and no child keeps the output pipe open.
        QTest::newRow("too slow") << "echo 1; exec /bin/sleep 10" << std::optional<QString>();
        QTest::newRow("cannot start") << "#!/nonexistent/interpreter" << std::optional<QString>();
    }
    void query_flipping() {
        QFETCH(QString, body);
        QFETCH(std::optional<QString>, answer);
        const QString log = bin->filePath(QStringLiteral("calls"));
        // A body starting with "#!" is not a script but the interpreter to name in one. `mid(2)`
        // removes the marker before the path is passed on.
        if (body.startsWith(QLatin1String("#!")))
            write_script(bin->path(), QStringLiteral("nvidia-settings"), QString(), body.mid(2));
        else
            write_script(bin->path(), QStringLiteral("nvidia-settings"),
                         QStringLiteral("printf '%s\\n' \"$*\" >> '%1'\n%2\n").arg(log, body));
        // Nothing but `bin` is searched, so the scripts get by with shell built-ins and call other
        // programs by their full path.
        EnvGuard path("PATH", bin->path());
        QCOMPARE(nvidia_flipping(std::nullopt, 500), answer);
        // The arguments are logged before the body runs, so failing rows are covered too: one
        // query and no second try. The row that cannot start has no log to read.
        if (!body.startsWith(QLatin1String("#!")))
            QCOMPARE(read_text(log), QStringLiteral("-q AllowFlipping -t\n"));
    }

    void set_flipping() {
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        EnvGuard path("PATH", bin->path());
        // Setting a value gives no answer even when it works, so the effect is checked through the
        // state of the fake program.
        QCOMPARE(nvidia_flipping(0), std::nullopt);
        QCOMPARE(nvidia.state(), QStringLiteral("0"));
        QCOMPARE(nvidia_flipping(1), std::nullopt);
        // Compared before the query below, which would add a call of its own to the list.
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
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the later tests in the wrong working folder.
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
        // One pixel is rounded down to 0, so the region has no usable width although it is not
        // empty.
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
        // No event loop has run since `start`, so the signal must have been emitted inside the
        // call.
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
        // The script exists and is executable, so the search finds it. The launch itself then
        // fails, because its interpreter is missing.
        write_script(bin->path(), QStringLiteral("ffmpeg"), QString(),
                     QStringLiteral("/nonexistent/interpreter"));
        EnvGuard path("PATH", bin->path());
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QVERIFY(!recorder.start(QRect(0, 0, 64, 64), output()));
        QCOMPARE(failed.count(), 1);
        const QString msg = failed.at(0).at(0).toString();
        // The reason after the prefix comes from the system and varies, so it is merely required
        // to be there.
        QVERIFY2(msg.startsWith(QLatin1String("Could not start FFmpeg: ")) &&
                     msg.size() > QStringLiteral("Could not start FFmpeg: ").size(),
                 qPrintable(msg));
        QVERIFY(!recorder.active());
        // Unlike in `refused_start`, nvidia-settings has already been called when the launch
        // fails, so the setting must have been put back by now.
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
        // A byte that is not valid UTF-8 becomes U+FFFD, and the rest of the message survives.
        QTest::newRow("invalid UTF-8")
            << "printf 'bad \\377 byte' >&2; exit 1" << false << QStringLiteral("bad \uFFFD byte");
        // Exit status 0 does not rescue an empty file.
        QTest::newRow("empty file") << ": > \"$last\"; exit 0" << false << "FFmpeg exited with code 0";
        QTest::newRow("empty file, error status")
            << ": > \"$last\"; echo 'No space left on device' >&2; exit 1" << false << "No space left on device";
        QTest::newRow("empty file, crash") << ": > \"$last\"; kill -9 $$" << false << "FFmpeg exited with code -9";
        // A file with contents outweighs both the error status and the error text, so the partial
        // recording is kept.
        QTest::newRow("file and error status")
            << "printf data > \"$last\"; echo 'Conversion failed' >&2; exit 1" << true << "";
        QTest::newRow("file and crash") << "printf data > \"$last\"; kill -9 $$" << true << "";
        // A well-formed MP4 without video (stopped before the first frame) is no recording.
        QTest::newRow("MP4 without video")
            << "/bin/cp \"${0%/*}/no-video.mp4\" \"$last\"; exit 0" << false << NO_VIDEO_MESSAGE;
        QTest::newRow("MP4 without video, error status")
            << "/bin/cp \"${0%/*}/no-video.mp4\" \"$last\"; echo 'No space left on device' >&2; exit 1"
            << false << "No space left on device";
        QTest::newRow("MP4 without video, terminated")
            << "/bin/cp \"${0%/*}/no-video.mp4\" \"$last\"; kill -15 $$" << false
            << "FFmpeg exited with code -15";
        QTest::newRow("MP4 with video") << "/bin/cp \"${0%/*}/video.mp4\" \"$last\"; exit 0" << true << "";
    }
    void outcome() {
        QFETCH(QString, body);
        QFETCH(bool, saved);
        QFETCH(QString, message);
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        ffmpeg_stand_in(body + QLatin1Char('\n'));
        write_bytes(bin->filePath(QStringLiteral("no-video.mp4")), FTYP + moov({}) + box("mdat", {}));
        write_bytes(bin->filePath(QStringLiteral("video.mp4")), FTYP + moov(trak("vide")) + MDAT);
        EnvGuard path("PATH", bin->path());

        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        // `start` reports the launch alone. It succeeds even for scripts that exit at once, and
        // their failure arrives later by signal.
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        // Still active even if the script has already ended, because the poll that notices this
        // needs the event loop, which has not run yet.
        QVERIFY(recorder.active());
        QVERIFY(recorder.property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.active(), 5000);
        // Leaves time for a further poll, which would expose a second signal for the same
        // recording.
        QTest::qWait(400);
        QCOMPARE(failed.count() + finished.count(), 1);
        if (saved) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toString(), output());
            QVERIFY(QFileInfo(output()).size() > 0);
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), message);
            // A failed recording leaves nothing behind: the folder holds only playable files.
            QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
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
        // The region's corner shows up in FFmpeg's own error, which proves that both the display
        // and the position reached it.
        QVERIFY2(msg.contains(QLatin1String("Cannot open display :9999+10,20")), qPrintable(msg));
        QVERIFY2(msg.endsWith(QLatin1String("Input/output error")), qPrintable(msg));
        QTest::qWait(400);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(output()));
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }

    // An FFmpeg that reads "q" but does not end is terminated after the stop time-out, and killed a
    // moment later should it ignore that as well; the file decides.
    void terminated_after_stop_data() {
        QTest::addColumn<bool>("writes");
        QTest::addColumn<bool>("ignores_term");
        QTest::addColumn<QString>("failure");
        QTest::newRow("file written") << true << false << QString();
        QTest::newRow("nothing written") << false << false << QStringLiteral("FFmpeg exited with code -15");
        QTest::newRow("termination ignored, file written") << true << true << QString();
        QTest::newRow("termination ignored, nothing written")
            << false << true << QStringLiteral("FFmpeg exited with code -9");
    }
    void terminated_after_stop() {
        QFETCH(bool, writes);
        QFETCH(bool, ignores_term);
        QFETCH(QString, failure);
        const QString got = bin->filePath(QStringLiteral("stdin"));
        // `exec` puts the sleep in the shell's place, so signals hit it directly. A signal ignored
        // through `trap` stays ignored across `exec`, which is what forces the kill in the last
        // two rows.
        ffmpeg_stand_in(
            QStringLiteral(
                "%1%2IFS= read -r line; printf '%s|%s' \"$line\" \"$?\" > '%3'\nexec /bin/sleep 30\n")
                .arg(ignores_term ? QStringLiteral("trap '' TERM\n") : QString(),
                     writes ? QStringLiteral("printf data > \"$last\"\n") : QString(), got));
        EnvGuard path("PATH", bin->path());

        // The shortened limits let both the termination and the kill happen within the waits
        // below.
        Recorder recorder(nullptr, RecorderLimits{5000, 500, 300});
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        // Gives the shell time to set its trap and write its file before the stop request starts
        // the clock.
        QTest::qWait(300);
        recorder.stop();
        recorder.stop(); // the second request changes nothing
        // `stop` merely asks and returns. The recording counts as active until the process has
        // ended and its outcome is judged.
        QVERIFY(recorder.active());
        // "q" arrived alone and the pipe was closed after it (read ends at end of input, status 1).
        QTRY_COMPARE_WITH_TIMEOUT(read_text(got), QStringLiteral("q|1"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.active(), 5000);
        QTest::qWait(1000); // beyond a second time-out, were there one
        QCOMPARE(failed.count() + finished.count(), 1);
        if (writes)
            QCOMPARE(finished.at(0).at(0).toString(), output());
        else
            QCOMPARE(failed.at(0).at(0).toString(), failure);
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
        // The script waits for input before writing, so the first recording is still running when
        // the second start is tried.
        ffmpeg_stand_in(QStringLiteral("read -r line\nprintf data > \"$last\"\n"));
        EnvGuard path("PATH", bin->path());
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        // Compared again after the refused start, to show that the running process was not
        // replaced.
        const QProcess *first = recorder.process();
        // Refused without a word: a `failed` would read as the end of the running recording.
        QVERIFY(!recorder.start(QRect(0, 0, 64, 64), out->filePath(QStringLiteral("other.mp4"))));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(recorder.process(), first);
        QVERIFY(recorder.active());
        recorder.stop();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toString(), output());
        QCOMPARE(failed.count(), 0);
        QVERIFY(!QFileInfo::exists(out->filePath(QStringLiteral("other.mp4"))));
    }

    void free_recording_path_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        const QString first = QStringLiteral("vexmira_2026-12-16_01-02-03.mp4");
        QTest::newRow("empty folder") << QStringList{} << first;
        QTest::newRow("another second") << QStringList{"vexmira_2026-12-16_01-02-04.mp4"} << first;
        // The first recording of a second has no number, so the next one is _2.
        QTest::newRow("same second") << QStringList{first} << "vexmira_2026-12-16_01-02-03_2.mp4";
        QTest::newRow("same second thrice")
            << QStringList{first, "vexmira_2026-12-16_01-02-03_2.mp4"} << "vexmira_2026-12-16_01-02-03_3.mp4";
        // The lowest free number is taken, not one more than the highest: with the plain name and
        // _3 present, the result is _2.
        QTest::newRow("a gap is used") << QStringList{first, "vexmira_2026-12-16_01-02-03_3.mp4"}
                                       << "vexmira_2026-12-16_01-02-03_2.mp4";
        QTest::newRow("a folder of that name") << QStringList{first + "/"} << "vexmira_2026-12-16_01-02-03_2.mp4";
        // An existence check that follows links calls this name free, so the link itself has to be
        // noticed. Writing to it would put the recording wherever the link points.
        QTest::newRow("a dangling link") << QStringList{first + "@"} << "vexmira_2026-12-16_01-02-03_2.mp4";
    }

    void free_recording_path() {
        // Names ending in "/" are folders, in "@" links to nothing; the rest are files.
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        for (const QString &name : present) {
            if (name.endsWith('/'))
                QVERIFY(QDir(out->path()).mkdir(name.chopped(1)));
            else if (name.endsWith('@'))
                QVERIFY(QFile::link(out->filePath(QStringLiteral("nowhere")), out->filePath(name.chopped(1))));
            else
                write_bytes(out->filePath(name), "an earlier recording");
        }
        // The time stamp is passed in as text, so the result does not depend on the clock.
        QCOMPARE(vexmira::free_recording_path(out->path(), QStringLiteral("2026-12-16_01-02-03")),
                 out->filePath(expected));
    }

    void destroyed_while_recording() {
        // Flipping comes back and FFmpeg still finishes its file when the recorder goes away early.
        FakeNvidia nvidia(bin->path(), QStringLiteral("1"));
        // The file is written only if the line read is exactly "q". Data in it therefore proves
        // that the recorder asked for a normal stop, since a merely closed pipe would leave the
        // line empty.
        ffmpeg_stand_in(QStringLiteral("read -r line\n[ \"$line\" = q ] && printf data > \"$last\"\n"));
        EnvGuard path("PATH", bin->path());
        {
            // The inner block destroys the recorder straight after the start, with no call to
            // `stop` and no event loop in between.
            Recorder recorder;
            QVERIFY(recorder.start(QRect(0, 0, 64, 64), output()));
        }
        // Read without waiting, so the destructor must not return before FFmpeg has finished its
        // file.
        QCOMPARE(read_text(output()), QStringLiteral("data"));
        QCOMPARE(nvidia.calls(), FakeNvidia::restored_calls());
        QCOMPARE(nvidia.state(), QStringLiteral("1"));
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop that the signals and
// waits need without requiring a display. The include below supplies the meta-object code, needed
// here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RecorderTest)
#include "recorder_test.moc"
