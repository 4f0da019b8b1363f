// History's network actions in the real binary on a real X display with a tray host, against the
// stand-in service: after signing in from the tray menu, two selected cloud screenshots are shared
// ("Share selected", Yes) and the clipboard holds their two links; a frame is paired with the code the
// stand-in gave out, one picture is sent to it, and the stand-in's gallery of that frame holds it.
#include "build_paths.h"
#include "core/cloud_reply.h"
#include "screen.h"
#include "stand_in.h"
#include "test_files.h"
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
using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));

// The pictures the seeded entries point at.
QByteArray png(QColor colour) {
    return vexmira::test::png(400, 250, colour);
}

// The words in reading order: top to bottom in lines, each line left to right. Words whose centres lie
// within a few pixels of the first word of a line belong to that line (tall letters and descenders move
// a word's centre a little).
QString text_of(QList<Word> words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const Word &l, const Word &r) { return l.centre.y() < r.centre.y(); });
    QStringList parts;
    for (qsizetype first = 0; first < words.size();) {
        qsizetype past = first + 1;
        while (past < words.size() && words[past].centre.y() - words[first].centre.y() <= 6)
            ++past;
        std::stable_sort(words.begin() + first, words.begin() + past,
                         [](const Word &l, const Word &r) { return l.centre.x() < r.centre.x(); });
        for (qsizetype i = first; i < past; ++i)
            parts << words[i].text;
        first = past;
    }
    return parts.join(QLatin1Char(' '));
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
    void initTestCase() { shots_folder = QStringLiteral("history-share-e2e"); }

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
        const std::optional<QPoint> account = tray_menu_entry(QStringLiteral("Account"), Qt::MatchContains);
        QVERIFY2(account, "no \"Account…\" entry in the tray menu");
        click(*account);
        std::optional<Window> dialog;
        QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Vexmira Account$"))); }),
                 "the Account dialog did not open");
        type_credentials(dialog->id, QStringLiteral("demo"), QStringLiteral("demo"));
        xdotool({"key", "Return"});
        QVERIFY2(eventually([&] { return !service.requests("/v1/auth/login", "POST").empty(); }),
                 "the dialog sent no sign-in request");
        QTest::qWait(1500);
        xdotool({"key", "Escape"});
        QVERIFY(eventually([] { return !window_named(QStringLiteral("^Vexmira Account$")); }));

        // The History window, both rows selected, "Share selected", Yes.
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(BINARY, {"--history"});
        QVERIFY(client.waitForFinished(20000));
        std::optional<Window> history;
        QVERIFY2(eventually([&] { return bool(history = window_named(QStringLiteral("^Vexmira History$"))); }, 20000),
                 "the History window did not appear");
        window = history->geometry;
        QTest::qWait(800);
        click(row(0));
        click(row(1), 1, QStringLiteral("shift"));
        std::optional<QPoint> share;
        QVERIFY2(eventually([&] {
                     return bool(share = find_word(buttons(), QStringLiteral("Share"), Qt::MatchContains));
                 }),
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
        QVERIFY2(eventually([&] {
                     return bool(link = find_word(buttons(), QStringLiteral("Link"), Qt::MatchContains));
                 }),
                 "no \"Link frame…\" button");
        click(*link);
        QVERIFY2(eventually([] { return bool(window_named(QStringLiteral("^Link a picture frame$"))); }),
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
        QVERIFY2(eventually([&] {
                     return bool(send = find_word(buttons(), QStringLiteral("Send"), Qt::MatchContains));
                 }),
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
        QVERIFY2(eventually([&] {
                     return bool(frames = find_word(buttons(), QStringLiteral("Frames"), Qt::MatchContains));
                 }),
                 "no \"Frames\" button after pairing");
        click(*frames);
        QTest::qWait(500);
        screenshot(QStringLiteral("frames-menu.png"));
        xdotool({"key", "Escape"});
    }
};

QTEST_MAIN(HistoryShareEndToEnd)
#include "history_share_test.moc"
