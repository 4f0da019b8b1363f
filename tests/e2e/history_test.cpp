// The History window of the real binary on a real X display with a tray host, against the stand-in
// service: a seeded history with a cloud screenshot, a legacy picture with a deletion date and a share
// link; `vexmira --history` shows two previews and "Preview unavailable" for the share link, a search
// narrows the count, and Delete answered with Yes removes the entry from history.json.
#include "build_paths.h"
#include "core/cloud_reply.h"
#include "stand_in.h"
#include "test_files.h"
#include "tray_host.h"
#include "wait.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <optional>

using vexmira::Json;
using vexmira::test::data_dir;
using vexmira::test::docked_icon;
using vexmira::test::eventually;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));

// Blocks until the program ends. One that overruns the limit is killed and then reaped, and what
// it had printed so far is still returned. The exit code and standard error are not passed on, so
// a tool that cannot start simply yields an empty string, and the caller's check on the text has
// to notice.
QString run(const QString &program, const QStringList &args, int timeout_ms = 60000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The pictures the seeded entries point at.
QByteArray png(QColor colour) {
    return vexmira::test::png(400, 250, colour);
}

// A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
QByteArray history_bytes() {
    QFile f(QDir(data_dir()).filePath(QStringLiteral("history.json")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The geometry of the visible window titled `name`, or an empty rectangle.
QRect window_named(const QString &name) {
    // xdotool takes the name as a regular expression, which is why the caller anchors it with ^
    // and $. It prints one window id per line.
    const QString ids = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", name});
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts)) {
        QHash<QString, int> v;
        // With --shell the geometry comes as lines such as WIDTH=900, split here at the equals
        // sign.
        for (const QString &line : run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id}).split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        // A window that vanished between the two xdotool calls leaves no WIDTH, which reads as 0,
        // so the next id is tried.
        if (v.value("WIDTH") > 0)
            return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }
    return {};
}

QImage grab(const QRect &area, const QString &name) {
    const QString dir = QDir::temp().filePath(QStringLiteral("history-e2e"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    // The crop is taken from the root window, so the picture holds whatever is on screen there,
    // message boxes included. An area 280 wide and 600 high at (10, 20) becomes 280x600+10+20;
    // +repage then drops that offset from the saved file.
    run(QStringLiteral("import"),
        {"-window", "root", "-crop",
         QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()), "+repage",
         path});
    return QImage(path);
}

// The text Tesseract reads in `area` of the screen (enlarged twice, as small interface text needs).
// `faint` makes light grey text (placeholders) black first.
QString read_text(const QRect &area, const QString &name, bool faint = false) {
    grab(area, name);
    const QString dir = QDir::temp().filePath(QStringLiteral("history-e2e"));
    const QString big = QDir(dir).filePath(QStringLiteral("big-") + name);
    QStringList args{QDir(dir).filePath(name), "-resize", "200%"};
    // Grey levels up to 80% (204 of 255) turn black and lighter ones white, so text of level 170
    // comes out black on white.
    if (faint)
        args << "-colorspace" << "Gray" << "-threshold" << "80%";
    run(QStringLiteral("convert"), args << big);
    // simplified() turns line breaks and runs of spaces into single spaces, so a phrase that wraps
    // on screen can still be found with contains().
    return run(QStringLiteral("tesseract"), {big, "-"}).simplified();
}

// Each channel may be off by up to 29, since JPEG storage and scaling shift colours: for magenta
// (255, 0, 255), a pixel of (230, 20, 240) counts and (225, 0, 255) does not. An image that failed
// to load has no rows and gives 0.
int pixels_like(const QImage &image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += qAbs(c.red() - colour.red()) < 30 && qAbs(c.green() - colour.green()) < 30 &&
                 qAbs(c.blue() - colour.blue()) < 30;
        }
    return n;
}

void xdotool(const QStringList &args) {
    run(QStringLiteral("xdotool"), args);
}

} // namespace

class HistoryEndToEnd : public QObject {
    Q_OBJECT
    StandIn service;
    // A member, not a local of the test, so that cleanupTestCase can still end the program after a
    // failed QVERIFY has returned from the test early.
    QProcess instance;

private slots:
    void cleanupTestCase() {
        run(BINARY, {"--quit"});
        instance.waitForFinished(10000);
    }

    void history_window_from_the_command_line() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        const vexmira::ServiceConfig config = service.config();
        // Entries and previews left by an earlier run would change the counts. Creating thumbs
        // also creates the data folder that history.json is written to.
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(QDir(data_dir()).filePath(QStringLiteral("thumbs")));

        // A cloud screenshot whose preview this computer made earlier (the program starts signed out),
        // a legacy picture that is fetched now, and a share link.
        const QString token = service.session();
        vexmira::HttpRequest up;
        up.method = "POST";
        up.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        up.set_bearer(token);
        up.parts.push_back(vexmira::HttpPart{"file", "shot.png", "image/png", png(Qt::magenta)});
        const Json reply = vexmira::json_object_or_empty(vexmira::HttpClient().perform(up).body);
        const QString object_url = config.object_url(QString::fromStdString(reply.value("object_id", std::string())));
        // The preview's file name is the first 20 of the 40 hex digits of the SHA-1 of the URL.
        // The program must arrive at the same name to show the seeded file, so a change to its
        // naming has to be made here too.
        const QString stem = QString::fromLatin1(
            QCryptographicHash::hash(object_url.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
        // 240 by 150 keeps the 400 by 250 shape of the uploaded picture and fills 36000 pixels,
        // well over the 20000 looked for on screen.
        QImage seeded(240, 150, QImage::Format_RGB32);
        seeded.fill(Qt::magenta);
        QVERIFY(seeded.save(QDir(data_dir()).filePath(QStringLiteral("thumbs/") + stem + QStringLiteral(".jpg")), "JPG"));

        vexmira::HttpRequest put;
        put.method = "PUT";
        put.url = service.site() + QStringLiteral("/_control/legacy/harbour.png");
        put.body = png(QColor(0, 160, 0));
        put.set_header("Content-Type", "application/octet-stream");
        vexmira::HttpClient().perform(put);
        const QString legacy_url = service.legacy_prefix() + QStringLiteral("harbour.png");
        const QString share_url = config.share_prefix + QStringLiteral("abc123");

        Json list = Json::array();
        list.push_back({{"time", "2026-03-01 10:00:00"}, {"url", object_url.toStdString()}, {"ocr_text", "quarterly report"},
                        {"created_at", "2026-03-01T09:00:00Z"}, {"expires_at", nullptr}, {"plan", "Free"}});
        // The one entry with expires_at set, which the "Deletes on:" check relies on. Its text and
        // its file name both contain the word searched for later.
        list.push_back({{"time", "2025-11-02 08:30:00"}, {"url", legacy_url.toStdString()}, {"ocr_text", "harbour lights"},
                        {"created_at", nullptr}, {"expires_at", "2026-12-31T12:00:00Z"}, {"plan", nullptr}});
        list.push_back({{"time", "2025-10-01 12:00:00"}, {"url", share_url.toStdString()}, {"ocr_text", ""},
                        {"created_at", nullptr}, {"expires_at", nullptr}, {"plan", nullptr}});
        {
            // The inner block closes the file, and so flushes it, before the program starts and
            // reads it.
            QFile f(QDir(data_dir()).filePath(QStringLiteral("history.json")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(list.dump(1, ' ', true)));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
        env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
        instance.setProcessEnvironment(env);
        instance.setProcessChannelMode(QProcess::ForwardedChannels);
        instance.start(BINARY, {});
        QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
        QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");

        // A second process with the same environment only passes the request on: it has to exit
        // with 0, while the window stays open.
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(BINARY, {"--history"});
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.exitCode(), 0);
        QRect window;
        // The lambda stores the geometry of its last poll in window; every later click and screen
        // reading is placed relative to it, so the window must not move afterwards.
        QVERIFY2(eventually([&] { return !(window = window_named(QStringLiteral("^Vexmira History$"))).isEmpty(); }, 20000),
                 "the History window did not appear");

        // Two previews (the seeded magenta one and the green legacy picture), and no preview for the link.
        QVERIFY2(eventually([&] {
                     const QImage shot = grab(window, QStringLiteral("window.png"));
                     return pixels_like(shot, Qt::magenta) > 20000 && pixels_like(shot, QColor(0, 160, 0)) > 20000;
                 }, 20000),
                 "the two previews are not on screen");
        const QString text = read_text(window, QStringLiteral("text.png"));
        const QString previews =
            read_text(QRect(window.x(), window.y(), 280, window.height()), QStringLiteral("previews.png"), true);
        QVERIFY2(previews.contains(QStringLiteral("Preview unavailable")), qPrintable(previews));
        QVERIFY2(text.contains(QStringLiteral("Deletes on:")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("3 screenshots")), qPrintable(text));
        // Exactly one fetch, although the window has been on screen through repeated polls.
        QCOMPARE(int(service.requests(QStringLiteral("/legacy/harbour.png")).size()), 1);

        // A search narrows the table and the count.
        xdotool({"mousemove", "--sync", QString::number(window.x() + 200), QString::number(window.y() + 20), "click", "1"});
        // The keys go to whatever has the focus, so the click just before must have landed in the
        // search field.
        xdotool({"type", "--delay", "40", "harbour"});
        // Tesseract may read the "1" as "l" and drop the spaces of the count.
        QVERIFY2(eventually([&] {
                     // "1 of 3 screenshots" without spaces is "1of3screenshots", and the match
                     // starts after the 1. The file names then tell which row is left.
                     const QString seen = read_text(window, QStringLiteral("search.png"));
                     return QString(seen).remove(QLatin1Char(' ')).contains(QStringLiteral("of3screenshots")) &&
                            seen.contains(QStringLiteral("harbour.png")) && !seen.contains(QStringLiteral("obj0"));
                 }, 15000),
                 qPrintable(read_text(window, QStringLiteral("search.png"))));

        // Select the remaining row, press Delete and answer Yes.
        xdotool({"mousemove", "--sync", QString::number(window.x() + 600), QString::number(window.y() + 130), "click", "1"});
        xdotool({"key", "Delete"});
        // The question is read once, not polled, so it gets a moment to open first.
        QTest::qWait(700);
        // The area reaches 40 pixels above and below the window, since the box may stick out: a
        // window from 100 to 600 is read from 60 to 640.
        const QString asked = read_text(QRect(window.x(), window.y() - 40, window.width(), window.height() + 80),
                                        QStringLiteral("confirm.png"));
        QVERIFY2(asked.contains(QStringLiteral("Remove this screenshot")), qPrintable(asked));
        xdotool({"key", "alt+y"});
        QVERIFY2(eventually([&] { return !history_bytes().contains(legacy_url.toUtf8()); }, 10000),
                 history_bytes().constData());
        // These two also rule out a lost file, since the check for absence above passes on empty
        // bytes.
        QVERIFY(history_bytes().contains(object_url.toUtf8()));
        QVERIFY(history_bytes().contains(share_url.toUtf8()));
    }
};

QTEST_MAIN(HistoryEndToEnd)
#include "history_test.moc"
