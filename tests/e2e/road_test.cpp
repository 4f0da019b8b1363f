// The whole road of a screenshot with the real binary on a real X display with a tray host, against the
// stand-in service: sign in from the tray menu's Account dialog, `vexmira --shot`, drag a region over
// text shown by this test, press Upload in the editor, and find the upload at the service and in
// history.json with the recognised text. A screenshot command while a recording runs opens nothing, a
// plain click on the tray icon opens the overlay, "View My Cloud Storage…" lists the upload and takes a
// local picture dragged onto its cloud table, and --quit ends the instance with status 0.
//
// Everything is driven the way a user drives it: xdotool moves the pointer and types, and buttons and
// menu entries are found by reading the screen with Tesseract. Screenshots of the moments that matter
// are kept in $TMPDIR/road/ for a look after the run.
#include "build_paths.h"
#include "screen.h"
#include "stand_in.h"
#include "tray_host.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using vexmira::Json;
using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));
// The text this test puts on the screen, and the words the recognised text must hold.
const QString SHOWN_TEXT = QStringLiteral("Harbour lights at seven");
const QString EXPECTED_WORDS = QStringLiteral("harbour lights");

// How many pixels of two images of one size differ in colour.
int differing_pixels(const QImage &a, const QImage &b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

QString history_path() {
    return QDir::home().filePath(QStringLiteral(".local/share/Vexmira/history.json"));
}

QJsonArray history_entries() {
    QFile f(history_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

QStringList recordings() {
    return QDir(QDir::home().filePath(QStringLiteral("Videos/Vexmira")))
        .entryList({QStringLiteral("vexmira_*.mp4")}, QDir::Files);
}

} // namespace

class RoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sign_in_from_the_tray_menu();
    void screenshot_road_uploads_and_records_history();
    void shot_while_recording_opens_no_overlay();
    void tray_click_opens_the_overlay_and_escape_cancels();
    void cloud_manager_lists_the_upload_and_takes_a_dragged_png();
    void quit_ends_the_instance_cleanly();
    void cleanupTestCase();

private:
    StandIn service;
    std::unique_ptr<QLabel> text_window;
    QProcess instance;
};

void RoadTest::initTestCase() {
    shots_folder = QStringLiteral("road");
    // HOME belongs to this test and survives between runs: start from an empty data folder.
    QDir(QDir::home().filePath(QStringLiteral(".local/share/Vexmira"))).removeRecursively();
    QDir(QDir::home().filePath(QStringLiteral("Videos/Vexmira"))).removeRecursively();
    QDir(shots_dir()).removeRecursively();
    QVERIFY2(service.start(), qPrintable(service.failure()));

    // Known large text on the display, black on white.
    text_window = std::make_unique<QLabel>(SHOWN_TEXT);
    text_window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    text_window->setAttribute(Qt::WA_ShowWithoutActivating);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    text_window->setFont(font);
    text_window->setAlignment(Qt::AlignCenter);
    text_window->setStyleSheet(QStringLiteral("background: white; color: black;"));
    text_window->setGeometry(200, 400, 700, 80);
    text_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(text_window.get()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
    instance.setProcessEnvironment(env);
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, {});
    QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
}

void RoadTest::sign_in_from_the_tray_menu() {
    // The tray menu opens under a right click on the docked icon; its "Account…" entry is clicked.
    const std::optional<QPoint> account = tray_menu_entry(QStringLiteral("Account"));
    QVERIFY2(account, "no \"Account…\" entry in the tray menu (see road/read-Account.png)");
    click(*account);

    std::optional<Window> dialog;
    QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Vexmira Account$"))); }),
             "the Account dialog did not open");
    type_credentials(dialog->id, QStringLiteral("demo"), QStringLiteral("demo"));
    screenshot(QStringLiteral("account-filled.png"));
    xdotool({"key", "Return"});

    QVERIFY2(eventually([&] { return !service.requests("/v1/auth/login", "POST").empty(); }),
             "the dialog sent no sign-in request");
    const Json login = service.requests("/v1/auth/login", "POST").front();
    QCOMPARE(login.value("json", Json()).value("username", std::string()), std::string("demo"));

    // Signed in, the status line ("Not signed in", then "Signing in…") goes away while the dialog stays;
    // Escape closes it.
    QVERIFY2(eventually(
                 [&] {
                     const auto d = window_named(QStringLiteral("^Vexmira Account$"));
                     if (!d)
                         return false;
                     const QList<Word> words = read_words(d->geometry, QStringLiteral("account"));
                     return has_word(words, QStringLiteral("Username")) &&
                            !has_word(words, QStringLiteral("Not")) &&
                            !has_word(words, QStringLiteral("Signing"));
                 },
                 30000),
             "the dialog never showed a signed-in state (see road/read-account.png)");
    screenshot(QStringLiteral("account-signed-in.png"));
    xdotool({"key", "Escape"});
    QVERIFY2(eventually([] { return !window_named(QStringLiteral("^Vexmira Account$")); }),
             "the Account dialog stayed open after Escape");
}

void RoadTest::screenshot_road_uploads_and_records_history() {
    service.clear_log();
    // The selection: the shown text with a margin, both corner pixels included.
    const QPoint from(190, 390);
    const QPoint to(909, 489);
    const QSize selected(to.x() - from.x() + 1, to.y() - from.y() + 1);
    const QRect region(from, selected);
    // What the screen shows there now (once our window has repainted what the dialog covered); the upload
    // must be exactly these pixels.
    QTest::qWait(500);
    const QImage before(screenshot(QStringLiteral("region-before.png"), region));
    QCOMPARE(before.size(), selected);

    QCOMPARE(run(BINARY, {"--shot"}).status, 0);
    QVERIFY2(eventually([] { return bool(overlay()); }), "no selection overlay after --shot");
    QTest::qWait(300);
    screenshot(QStringLiteral("overlay.png"));

    drag(from, to);
    std::optional<Window> editor;
    QVERIFY2(eventually([&] { return bool(editor = window_named(QStringLiteral("Screenshot$"))); }),
             "no editor window after the drag");
    QVERIFY(!overlay());
    std::optional<QPoint> upload;
    QVERIFY2(eventually([&] { return bool(upload = find_word(editor->geometry, QStringLiteral("Upload"))); }),
             "no Upload button in the editor (see road/read-Upload.png)");
    screenshot(QStringLiteral("editor.png"));
    click(*upload);

    QVERIFY2(eventually([] { return history_entries().size() == 1; }, 60000),
             "history.json never got the upload");
    QVERIFY(!window_named(QStringLiteral("Screenshot$")));
    screenshot(QStringLiteral("after-upload.png"));
    // The tray balloon says so.
    const QRect balloons(1000, 0, QGuiApplication::primaryScreen()->geometry().width() - 1000, 300);
    QVERIFY2(eventually([&] { return bool(find_word(balloons, QStringLiteral("privately"))); }, 4000),
             "no \"Screenshot saved privately\" balloon (see road/read-privately.png)");

    // The service received exactly one multipart upload carrying the bearer token.
    const std::vector<Json> posts = service.requests("/v1/cloud/screenshots", "POST");
    QCOMPARE(posts.size(), size_t(1));
    const Json &post = posts.front();
    const QString authorization =
        QString::fromStdString(post.value("headers", Json::object()).value("authorization", std::string()));
    QVERIFY2(authorization.startsWith(QLatin1String("Bearer ")) && authorization.size() > 20,
             qPrintable(authorization));
    QVERIFY(QString::fromStdString(post["headers"].value("content-type", std::string()))
                .startsWith(QLatin1String("multipart/form-data")));
    QCOMPARE(post.value("parts", Json::array()).size(), size_t(1));
    const Json part = post["parts"][0];
    QCOMPARE(part.value("name", std::string()), std::string("file"));
    QCOMPARE(part.value("content_type", std::string()), std::string("image/png"));
    QVERIFY(QRegularExpression(R"(^vexmira_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$)")
                .match(QString::fromStdString(part.value("filename", std::string())))
                .hasMatch());

    // It is stored for the signed-in account: the token was the one the dialog got.
    const Json stored = service.control("GET", QStringLiteral("uploads"));
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored[0].value("owner", std::string()), std::string("demo"));
    const QString object_id = QString::fromStdString(stored[0].value("object_id", std::string()));
    QVERIFY(!object_id.isEmpty());

    // The bytes are a PNG of the selected size showing what was on the screen.
    const QByteArray bytes = service.control_bytes(QStringLiteral("uploads/") + object_id);
    QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage uploaded = QImage::fromData(bytes, "PNG");
    uploaded.save(QDir(shots_dir()).filePath(QStringLiteral("uploaded.png")));
    QCOMPARE(uploaded.size(), selected);
    QCOMPARE(differing_pixels(uploaded, before), 0);

    // history.json holds one entry: the object URL and the recognised text.
    const QJsonObject entry = history_entries().first().toObject();
    const QString url = entry.value("url").toString();
    QVERIFY2(url.startsWith(service.site() + QStringLiteral("/v1/cloud/screenshots/")), qPrintable(url));
    QVERIFY2(url.endsWith(object_id), qPrintable(url));
    const QString ocr = entry.value("ocr_text").toString();
    QVERIFY2(ocr.simplified().toLower().contains(EXPECTED_WORDS), qPrintable(ocr));
    QVERIFY(!entry.value("created_at").toString().isEmpty());
}

void RoadTest::shot_while_recording_opens_no_overlay() {
    QCOMPARE(run(BINARY, {"--record"}).status, 0);
    QVERIFY2(eventually([] { return bool(overlay()); }), "no selection overlay after --record");
    drag(QPoint(100, 600), QPoint(419, 839));
    QVERIFY2(eventually([] { return !overlay(); }), "the overlay stayed after the drag");
    // The recording runs: give FFmpeg a moment, then ask for a screenshot.
    QTest::qWait(1500);
    screenshot(QStringLiteral("recording.png"));
    QCOMPARE(run(BINARY, {"--shot"}).status, 0);
    // Well past the 200 ms deferral: still no overlay.
    QTest::qWait(1500);
    QVERIFY2(!overlay(), "--shot opened an overlay while a recording runs");

    QCOMPARE(run(BINARY, {"--record"}).status, 0);
    QVERIFY2(eventually([] { return recordings().size() == 1; }, 30000), "no recording was saved");
    const QFileInfo video(QDir::home().filePath(QStringLiteral("Videos/Vexmira/") + recordings().first()));
    QVERIFY(eventually([&] { return QFileInfo(video.filePath()).size() > 0; }));
    // The ignored command was dropped, not kept for later.
    QTest::qWait(1000);
    QVERIFY(!overlay());
    // Nothing more reached the service.
    QCOMPARE(service.requests("/v1/cloud/screenshots", "POST").size(), size_t(1));
}

void RoadTest::tray_click_opens_the_overlay_and_escape_cancels() {
    click(docked_icon().center());
    QVERIFY2(eventually([] { return bool(overlay()); }), "a click on the tray icon opened no overlay");
    xdotool({"key", "Escape"});
    QVERIFY2(eventually([] { return !overlay(); }), "Escape left the overlay open");
    QTest::qWait(500);
    QVERIFY(!window_named(QStringLiteral("Screenshot$")));
    QCOMPARE(history_entries().size(), 1);
}

void RoadTest::cloud_manager_lists_the_upload_and_takes_a_dragged_png() {
    // A picture in the home folder, which the My Computer pane shows first.
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(QColor(0x2e, 0x7d, 0x32));
    const QString local = QDir::home().filePath(QStringLiteral("dragme.png"));
    QVERIFY(picture.save(local));
    QFile local_file(local);
    QVERIFY(local_file.open(QIODevice::ReadOnly));
    const QByteArray local_bytes = local_file.readAll();
    const Json stored = service.control("GET", QStringLiteral("uploads"));
    QCOMPARE(stored.size(), size_t(1));
    const QString uploaded_name = QString::fromStdString(stored[0].value("original_filename", std::string()));

    const std::optional<QPoint> entry = tray_menu_entry(QStringLiteral("View"));
    QVERIFY2(entry, "no \"View My Cloud Storage…\" entry in the tray menu (see road/read-View.png)");
    click(*entry);
    std::optional<Window> manager;
    QVERIFY2(eventually([&] { return bool(manager = window_named(QStringLiteral("^Vexmira Cloud File Manager$"))); }),
             "the Cloud File Manager did not open");
    // The screenshot uploaded before is listed under its name ("vexmira_<date>_<time>.png"); the row's
    // grid line can reach the recognised word as a leading mark, so the name is looked for inside it.
    // Only the cloud table's top rows are read: a smaller picture is read faster and surer under load.
    const QString date = uploaded_name.mid(8, 10);
    const QRect g = manager->geometry;
    const QRect table_top(g.x() + g.width() / 3, g.y(), g.width() - g.width() / 3, g.height() / 4);
    QStringList read;
    QVERIFY2(eventually(
                 [&] {
                     const QList<Word> words = read_words(table_top, QStringLiteral("cloud-manager"));
                     read.clear();
                     for (const Word &w : words)
                         read.append(w.text);
                     return std::any_of(words.begin(), words.end(), [&](const Word &w) {
                         return w.text.contains(QLatin1String("vexmira_")) && w.text.contains(date);
                     });
                 },
                 30000),
             qPrintable("the window does not list " + uploaded_name + "; read: " + read.join(' ') +
                        " (see road/read-cloud-manager.png)"));
    screenshot(QStringLiteral("cloud-manager.png"));

    // Drag the local picture from the My Computer tree onto the cloud table.
    const QRect left(manager->geometry.topLeft(), QSize(manager->geometry.width() / 3, manager->geometry.height()));
    std::optional<QPoint> from;
    QVERIFY2(eventually([&] { return bool(from = find_word(left, QStringLiteral("dragme"))); }, 45000),
             "the My Computer pane does not show dragme.png (see road/read-dragme.png)");
    const QPoint to(manager->geometry.x() + manager->geometry.width() * 2 / 3,
                    manager->geometry.y() + manager->geometry.height() * 2 / 3);
    xdotool({"mousemove", "--sync", QString::number(from->x()), QString::number(from->y())});
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = *from + (to - *from) * i / 12;
        xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
        QTest::qWait(60);
    }
    QTest::qWait(300);
    xdotool({"mouseup", "1"});

    QVERIFY2(eventually([&] { return service.control("GET", QStringLiteral("uploads")).size() == 2; }, 30000),
             "the dragged picture was not uploaded (see road/cloud-drop.png)");
    const Json after = service.control("GET", QStringLiteral("uploads"));
    QCOMPARE(after[1].value("original_filename", std::string()), std::string("dragme.png"));
    QCOMPARE(after[1].value("content_type", std::string()), std::string("image/png"));
    QCOMPARE(service.control_bytes(QStringLiteral("uploads/") +
                                   QString::fromStdString(after[1].value("object_id", std::string()))),
             local_bytes);
    std::optional<Window> box;
    QVERIFY2(eventually([&] { return bool(box = window_named(QStringLiteral("^Vexmira Cloud$"))); }),
             "no \"Uploaded successfully\" message");
    screenshot(QStringLiteral("cloud-uploaded.png"));
    xdotool({"windowfocus", "--sync", box->id});
    xdotool({"key", "Return"});
    QVERIFY(eventually([] { return !window_named(QStringLiteral("^Vexmira Cloud$")); }));
    // After the refresh the window lists both files.
    QVERIFY2(eventually([&] { return bool(find_word(table_top, QStringLiteral("dragme"))); }, 45000),
             "the cloud table does not list dragme.png (see road/read-dragme.png)");
    xdotool({"windowfocus", "--sync", manager->id});
    xdotool({"key", "Escape"});
}

void RoadTest::quit_ends_the_instance_cleanly() {
    QCOMPARE(run(BINARY, {"--quit"}).status, 0);
    QVERIFY(instance.waitForFinished(30000));
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
}

void RoadTest::cleanupTestCase() {
    if (instance.state() != QProcess::NotRunning) {
        instance.kill();
        instance.waitForFinished(5000);
    }
    text_window.reset();
    service.stop();
}

QTEST_MAIN(RoadTest)
#include "road_test.moc"
