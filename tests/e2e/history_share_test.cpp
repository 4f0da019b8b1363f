// History's network actions in the real binary on a real X display with a tray host, against the
// stand-in service: after signing in from the tray menu, two selected cloud screenshots are shared
// ("Share selected", Yes) and the clipboard holds their two links; a frame is paired with the code the
// stand-in gave out, one picture is sent to it, and the stand-in's gallery of that frame holds it.
#include "core/cloud_reply.h"
#include "stand_in.h"
#include "tray_host.h"
#include "wait.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <optional>

using vexmira::Json;
using vexmira::test::docked_icon;
using vexmira::test::eventually;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = QStringLiteral(VEXMIRA_BINARY_DIR "/src/app/vexmira");

QString run(const QString &program, const QStringList &args, int timeout_ms = 60000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

void xdotool(const QStringList &args) {
    run(QStringLiteral("xdotool"), args);
}

QByteArray png(QColor colour) {
    QImage image(400, 250, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString data_dir() {
    return QDir::home().filePath(QStringLiteral(".local/share/Vexmira"));
}

QString shots_dir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("history-share-e2e"));
    QDir().mkpath(dir);
    return dir;
}

// The geometry of the visible window titled `name` (a regular expression), or an empty rectangle.
QRect window_named(const QString &name) {
    const QString ids = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", name});
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts)) {
        QHash<QString, int> v;
        for (const QString &line : run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id}).split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        if (v.value("WIDTH") > 0)
            return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }
    return {};
}

// Saves the whole screen (kept for a look afterwards) and returns the part `area` of it.
QString screenshot(const QString &name, const QRect &area = {}) {
    const QString path = QDir(shots_dir()).filePath(name);
    QStringList args{"-window", "root"};
    if (!area.isEmpty())
        args << "-crop" << QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y())
             << "+repage";
    run(QStringLiteral("import"), args << path);
    return path;
}

struct Word {
    QString text;
    QPoint centre; // screen coordinates
};

// The words Tesseract reads within `area` of the screen, read at twice the size.
QList<Word> read_words(const QRect &area, const QString &name) {
    const QString shot = screenshot(QStringLiteral("read-%1.png").arg(name), area);
    const QString big = QDir(shots_dir()).filePath(QStringLiteral("read-big.png"));
    run(QStringLiteral("convert"), {shot, "-resize", "200%", big});
    const QString tsv = run(QStringLiteral("tesseract"), {big, "-", "tsv"});
    QList<Word> out;
    for (const QString &line : tsv.split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() < 12 || f[11].trimmed().isEmpty() || f[0] == QLatin1String("level"))
            continue;
        out.append({f[11].trimmed(), QPoint(area.x() + (f[6].toInt() + f[8].toInt() / 2) / 2,
                                            area.y() + (f[7].toInt() + f[9].toInt() / 2) / 2)});
    }
    return out;
}

QString text_of(const QList<Word> &words) {
    QStringList parts;
    for (const Word &w : words)
        parts << w.text;
    return parts.join(QLatin1Char(' '));
}

std::optional<QPoint> find_word(const QRect &area, const QString &word) {
    for (const Word &w : read_words(area, word))
        if (w.text.contains(word))
            return w.centre;
    return std::nullopt;
}

void click(const QPoint &at, int button = 1, const QString &modifier = {}) {
    if (!modifier.isEmpty())
        xdotool({"keydown", modifier});
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
    if (!modifier.isEmpty())
        xdotool({"keyup", modifier});
}

// The text of the message box that is open now, read from the whole screen around `near`.
QString box_text(const QRect &near, const QString &name) {
    return text_of(read_words(near.adjusted(-100, -100, 100, 100), name));
}

} // namespace

class HistoryShareEndToEnd : public QObject {
    Q_OBJECT
    StandIn service;
    QProcess instance;
    QRect window;

    // The button row at the bottom of the History window.
    QRect buttons() const { return QRect(window.x(), window.bottom() - 50, window.width(), 52); }
    QPoint row(int r) const { return QPoint(window.x() + 600, window.y() + 50 + 160 * r + 80); }

private slots:
    void cleanupTestCase() {
        run(BINARY, {"--quit"});
        instance.waitForFinished(10000);
    }

    void share_two_and_send_one_to_a_frame() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        const vexmira::ServiceConfig config = service.config();
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(data_dir());

        // Two cloud screenshots of the demo account in the history.
        const QString token = service.session();
        QStringList objects;
        for (QColor colour : {QColor(Qt::magenta), QColor(0, 160, 0)}) {
            vexmira::HttpRequest up;
            up.method = "POST";
            up.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
            up.set_bearer(token);
            up.parts.push_back(vexmira::HttpPart{"file", "shot.png", "image/png", png(colour)});
            const Json reply = vexmira::json_object_or_empty(vexmira::HttpClient().perform(up).body);
            objects << config.object_url(QString::fromStdString(reply.value("object_id", std::string())));
        }
        Json list = Json::array();
        for (const QString &url : objects)
            list.push_back({{"time", "2026-03-01 10:00:00"}, {"url", url.toStdString()}, {"ocr_text", ""},
                            {"created_at", "2026-03-01T09:00:00Z"}, {"expires_at", nullptr}, {"plan", "Free"}});
        {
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

        // Sign in from the tray menu's Account dialog.
        click(docked_icon().center(), 3);
        const QRect corner(1000, 0, QGuiApplication::primaryScreen()->geometry().width() - 1000, 600);
        std::optional<QPoint> account;
        QVERIFY2(eventually([&] { return bool(account = find_word(corner, QStringLiteral("Account"))); }),
                 "no \"Account…\" entry in the tray menu");
        click(*account);
        QRect dialog;
        QVERIFY2(eventually([&] { return !(dialog = window_named(QStringLiteral("^Vexmira Account$"))).isEmpty(); }),
                 "the Account dialog did not open");
        QTest::qWait(500);
        const QString dialog_id = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Vexmira Account$"}).trimmed();
        xdotool({"windowfocus", "--sync", dialog_id.section('\n', 0, 0)});
        QTest::qWait(300);
        xdotool({"type", "--delay", "40", "demo"});
        xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "40", "demo"});
        xdotool({"key", "Return"});
        QVERIFY2(eventually([&] { return !service.requests("/v1/auth/login", "POST").empty(); }),
                 "the dialog sent no sign-in request");
        QTest::qWait(1500);
        xdotool({"key", "Escape"});
        QVERIFY(eventually([] { return window_named(QStringLiteral("^Vexmira Account$")).isEmpty(); }));

        // The History window, both rows selected, "Share selected", Yes.
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(BINARY, {"--history"});
        QVERIFY(client.waitForFinished(20000));
        QVERIFY2(eventually([&] { return !(window = window_named(QStringLiteral("^Vexmira History$"))).isEmpty(); }, 20000),
                 "the History window did not appear");
        QTest::qWait(800);
        click(row(0));
        click(row(1), 1, QStringLiteral("shift"));
        std::optional<QPoint> share;
        QVERIFY2(eventually([&] { return bool(share = find_word(buttons(), QStringLiteral("Share"))); }),
                 "no \"Share selected\" button");
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(*share);
        QString asked;
        QVERIFY2(eventually([&] { return (asked = box_text(window, "ask")).contains("Create public sharing links for 2"); }),
                 qPrintable(asked));
        screenshot(QStringLiteral("share-question.png"));
        xdotool({"key", "alt+y"});
        QString told;
        QVERIFY2(eventually([&] { return (told = box_text(window, "told")).contains("copied to your clipboard"); }, 30000),
                 qPrintable(told));
        screenshot(QStringLiteral("share-done.png"));
        xdotool({"key", "Return"});
        QStringList links;
        QVERIFY2(eventually([&] {
                     links = QGuiApplication::clipboard()->text().split('\n');
                     return links.size() == 2;
                 }),
                 qPrintable(QGuiApplication::clipboard()->text()));
        for (const QString &link : links)
            QVERIFY2(link.startsWith(config.share_prefix), qPrintable(link));
        QVERIFY(links[0] != links[1]);
        QCOMPARE(int(service.requests(QStringLiteral("/v1/cloud/screenshots/%1/share")
                                          .arg(objects[0].section('/', -1)), "POST").size()), 1);

        // Pair a frame with the code the stand-in gave out.
        const Json frame = service.control("POST", QStringLiteral("frames"),
                                           Json{{"frame_name", "Gallery"}, {"region", "Isle"}});
        const QString code = QString::fromStdString(frame.value("code", std::string()));
        std::optional<QPoint> link;
        QVERIFY2(eventually([&] { return bool(link = find_word(buttons(), QStringLiteral("Link"))); }),
                 "no \"Link frame…\" button");
        click(*link);
        QVERIFY2(eventually([] { return !window_named(QStringLiteral("^Link a picture frame$")).isEmpty(); }),
                 "no pairing prompt");
        QTest::qWait(300);
        xdotool({"type", "--delay", "40", code});
        screenshot(QStringLiteral("pair-prompt.png"));
        xdotool({"key", "Return"});
        QVERIFY2(eventually([&] { return (told = box_text(window, "linked")).contains("Linked to"); }, 30000),
                 qPrintable(told));
        screenshot(QStringLiteral("pair-done.png"));
        xdotool({"key", "Return"});

        // Send the first picture (its link is stored now: nothing to ask).
        QTest::qWait(500);
        click(row(0));
        std::optional<QPoint> send;
        QVERIFY2(eventually([&] { return bool(send = find_word(buttons(), QStringLiteral("Send"))); }),
                 "no \"Send to my frame\" button");
        screenshot(QStringLiteral("frames-buttons.png"));
        click(*send);
        QVERIFY2(eventually([&] { return (told = box_text(window, "sent")).contains("Sent 1 new picture"); }, 30000),
                 qPrintable(told));
        screenshot(QStringLiteral("send-done.png"));
        xdotool({"key", "Return"});
        Json gallery;
        for (const Json &f : service.control("GET", QStringLiteral("frames")))
            if (f.value("frame_name", std::string()) == "Gallery")
                gallery = f["gallery"];
        QVERIFY2(gallery == Json::array({links[0].toStdString()}), gallery.dump().c_str());

        // The frame button now carries the frame's menu.
        std::optional<QPoint> frames;
        QVERIFY2(eventually([&] { return bool(frames = find_word(buttons(), QStringLiteral("Frames"))); }),
                 "no \"Frames\" button after pairing");
        click(*frames);
        QTest::qWait(500);
        screenshot(QStringLiteral("frames-menu.png"));
        xdotool({"key", "Escape"});
    }
};

QTEST_MAIN(HistoryShareEndToEnd)
#include "history_share_test.moc"
