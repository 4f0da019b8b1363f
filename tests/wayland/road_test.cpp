// The real program in a headless Wayland session (scripts/with-wayland: two outputs, scales 1 and 2,
// the desktop portal with the grim stand-in of stand-ins/, a status-notifier host, a notification
// server). Each output shows a wallpaper made by this test. The tray icon registers with the
// status-notifier watcher and its menu lists the entries; "Account…" from that menu signs in, and the
// balloon reaches the notification server. `vexmira --shot` shows one full-screen overlay per output; a
// drag with the compositor's pointer from the first output onto the second selects across them, the
// editor's Upload sends exactly the pixels grim reads there, the history records it, and the portal's
// file is gone. A refused portal request gives its balloon and no overlay. Run in a session without
// the portal (`without_portal`), the program warns as it always did.
//
// Screenshots of the overlay and the editor are kept in $VEXMIRA_TEST_SHOTS when that is set.
#include "build_paths.h"
#include "session.h"
#include "stand_in.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using vexmira::Json;
using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = build_file(QStringLiteral("src/app/vexmira"));

// A wallpaper of one output's pixels where every pixel differs from its neighbours: any offset or
// scaling error in a cut changes the picture.
QImage wallpaper(QSize size, int output) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (output * 97 + x / 64 * 13 + y / 64 * 29) % 256));
    return image;
}

void keep_shot(const QImage &image, const QString &name) {
    const QString dir = qEnvironmentVariable("VEXMIRA_TEST_SHOTS");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name));
}

QJsonArray history_entries() {
    QFile f(QDir::home().filePath(QStringLiteral(".local/share/Vexmira/history.json")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

// The tray icon's menu: its bus name, and the labels and ids of its entries in order.
struct TrayMenu {
    QString service;
    QStringList labels;
    QList<int> ids;
};

std::optional<TrayMenu> tray_menu() {
    const QRegularExpression item(QStringLiteral("'([^'/]+)(/[^']*)'"));
    const QRegularExpressionMatch m = item.match(registered_tray_items());
    if (!m.hasMatch())
        return std::nullopt;
    TrayMenu menu;
    menu.service = m.captured(1);
    const Run menu_path = gdbus_call(menu.service, m.captured(2), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                     {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    const QRegularExpressionMatch path = QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(QString::fromUtf8(menu_path.out));
    if (!path.hasMatch())
        return std::nullopt;
    gdbus_call(menu.service, path.captured(1), QStringLiteral("com.canonical.dbusmenu.AboutToShow"), {QStringLiteral("0")});
    const Run layout = gdbus_call(menu.service, path.captured(1), QStringLiteral("com.canonical.dbusmenu.GetLayout"),
                                  {QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("[]")});
    const QRegularExpression entry(QStringLiteral("\\((\\d+), \\{[^{}]*'label': <'([^']*)'>"));
    for (auto it = entry.globalMatch(QString::fromUtf8(layout.out)); it.hasNext();) {
        const QRegularExpressionMatch e = it.next();
        menu.ids.append(e.captured(1).toInt());
        menu.labels.append(e.captured(2));
    }
    menu.service += QLatin1Char('|') + path.captured(1);
    return menu;
}

bool menu_click(const TrayMenu &menu, const QString &label) {
    const int at = int(menu.labels.indexOf(label));
    if (at < 0)
        return false;
    return gdbus_call(menu.service.section(QLatin1Char('|'), 0, 0), menu.service.section(QLatin1Char('|'), 1),
                      QStringLiteral("com.canonical.dbusmenu.Event"),
                      {QString::number(menu.ids[at]), QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")})
               .status == 0;
}

} // namespace

class WaylandRoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tray_menu_signs_in_and_balloons_reach_the_server();
    void shot_across_outputs_uploads_the_region();
    void record_region_saves_a_video();
    void refused_portal_request_gives_a_balloon_and_no_overlay();
    void without_portal();
    void cleanupTestCase();

private:
    std::optional<SessionWindow> window_named(const QString &pattern) const {
        const QRegularExpression re(pattern);
        for (const SessionWindow &w : windows_of(instance.processId()))
            if (re.match(w.name).hasMatch())
                return w;
        return std::nullopt;
    }
    QList<SessionWindow> overlays() const {
        QList<SessionWindow> list;
        for (const SessionWindow &w : windows_of(instance.processId()))
            if (w.fullscreen)
                list.append(w);
        return list;
    }

    StandIn service;
    QProcess instance;
    QImage before;
};

void WaylandRoadTest::initTestCase() {
    QVERIFY2(service.start(), qPrintable(service.failure()));
    // Known pictures: a wallpaper of each output's pixels.
    const QStringList outputs = qEnvironmentVariable("WITH_WAYLAND_OUTPUTS").split(QLatin1Char(' '));
    QCOMPARE(outputs.size(), 2);
    for (int i = 0; i < outputs.size(); ++i) {
        const QString file = QDir::home().filePath(QStringLiteral("wallpaper-%1.png").arg(i));
        QVERIFY(wallpaper(QSize(1280, 720), i).save(file));
        QVERIFY(swaymsg(QStringLiteral("output %1 bg %2 stretch").arg(outputs[i], file)));
    }
    // Shown once the output at scale 2 shows its wallpaper pixel for pixel.
    const QImage second = wallpaper(QSize(1280, 720), 1);
    QVERIFY2(eventually([&] { return grim(QRect(1280, 200, 640, 160)) == second.copy(0, 400, 1280, 320); }),
             "the wallpapers never showed");

    set_grim_mode(QString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
    instance.setProcessEnvironment(env);
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, {});
    QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
    QVERIFY2(eventually([] { return registered_tray_items().contains(QLatin1String("StatusNotifierItem")); }, 30000),
             qPrintable("the tray icon never registered: " + registered_tray_items()));
}

void WaylandRoadTest::tray_menu_signs_in_and_balloons_reach_the_server() {
    std::optional<TrayMenu> menu;
    QVERIFY2(eventually([&] { return (menu = tray_menu()) && !menu->labels.isEmpty(); }), "the tray icon has no menu");
    QCOMPARE(menu->labels.mid(0, 3), (QStringList{"Screenshot region", "Record region", "Copy last link"}));
    QVERIFY(menu->labels.contains(QStringLiteral("Account…")));
    QCOMPARE(menu->labels.last(), QString("Quit"));

    QVERIFY(menu_click(*menu, QStringLiteral("Account…")));
    std::optional<SessionWindow> dialog;
    QVERIFY2(eventually([&] { return (dialog = window_named(QStringLiteral("^Vexmira Account$"))) && dialog->focused; }),
             "the Account dialog did not open focused");
    QVERIFY(keys({QStringLiteral("demo"), QStringLiteral("-k"), QStringLiteral("Tab"), QStringLiteral("demo"),
                  QStringLiteral("-k"), QStringLiteral("Return")}));
    QVERIFY2(eventually([] { return notification_calls().contains(QLatin1String("Signed in to your private Vexmira Cloud.")); }),
             qPrintable("no sign-in balloon at the notification server: " + notification_calls().right(2000)));
    QVERIFY(keys({QStringLiteral("-k"), QStringLiteral("Escape")}));
    QVERIFY2(eventually([&] { return !window_named(QStringLiteral("^Vexmira Account$")); }), "the dialog stayed open");
}

void WaylandRoadTest::shot_across_outputs_uploads_the_region() {
    service.clear_log();
    before = grim();
    QCOMPARE(before.size(), QSize(3840, 1440));
    const QString portal_files_before = last_portal_file();

    QCOMPARE(run_program(BINARY, {QStringLiteral("--shot")}).status, 0);
    QVERIFY2(eventually([&] { return overlays().size() == 2; }), "no overlay on both outputs after --shot");

    QList<SessionWindow> shown = overlays();
    QStringList on_outputs{shown[0].output, shown[1].output};
    on_outputs.sort();
    QCOMPARE(on_outputs, (QStringList{"HEADLESS-1", "HEADLESS-2"}));
    // Painted: the wallpaper is dimmed on both outputs.
    // The headless compositor draws an output again only when something on it changes (a window that
    // waits for the compositor's frame before painting again waits until then): the pointer passes
    // over both outputs while the test looks.
    int step = 0;
    const bool dimmed = eventually([&] {
        pointer_to(++step % 2 ? QPoint(1600, 200 + step % 50) : QPoint(600, 400 + step % 50));
        const QImage now = grim();
        return qGray(now.pixel(200, 1300)) < qGray(before.pixel(200, 1300)) &&
               qGray(now.pixel(3000, 500)) < qGray(before.pixel(3000, 500));
    });
    keep_shot(before, QStringLiteral("before.png"));
    keep_shot(grim(), QStringLiteral("overlay.png"));
    QVERIFY2(dimmed, "the overlay never showed the dimmed desktop");
    // The portal's picture file is gone once the overlay shows it.
    const QString portal_file = last_portal_file();
    QVERIFY(!portal_file.isEmpty());
    QVERIFY2(!QFile::exists(portal_file), qPrintable(portal_file + " is still there"));

    // From the first output onto the second.
    const QPoint from(1100, 250);
    const QPoint to(1500, 330);
    QVERIFY(pointer_to(from));
    QVERIFY(pointer_button(true));
    QVERIFY(pointer_to(QPoint(1300, 300)));
    QVERIFY(pointer_to(to));
    keep_shot(grim(), QStringLiteral("dragging.png"));
    QVERIFY(pointer_button(false));

    std::optional<SessionWindow> editor;
    QVERIFY2(eventually([&] { return (editor = window_named(QStringLiteral("Screenshot"))) && editor->focused; }),
             "no focused editor after the drag");
    QVERIFY(overlays().isEmpty());
    // Painted (the pointer moving over it, for the headless compositor): the editor's light toolbar
    // covers the top left of its window.
    QVERIFY2(eventually([&] {
                 pointer_to(editor->rect.center() + QPoint(++step % 7, 0));
                 const QImage now = grim(editor->rect);
                 return !now.isNull() && qGray(now.pixel(4, 4)) > 200;
             }),
             "the editor never showed");
    keep_shot(grim(), QStringLiteral("editor.png"));
    // Upload: the button in the toolbar's second row, below Blur and Redact (where this layout puts it,
    // as editor.png shows).
    // A click that comes before the editor takes pointer input is lost: the click is repeated until the
    // editor closes, which it does when the upload starts.
    const QPoint upload = editor->rect.topLeft() + QPoint(970, 45);
    bool taken = false;
    for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
        QVERIFY(pointer_to(upload));
        QVERIFY(pointer_button(true));
        QVERIFY(pointer_button(false));
        taken = eventually([&] { return !window_named(QStringLiteral("Screenshot")).has_value(); }, 15000);
    }
    keep_shot(grim(), QStringLiteral("after-upload-click.png"));
    QVERIFY2(taken, "the editor never took the click on Upload");

    QVERIFY2(eventually([] { return history_entries().size() == 1; }, 60000), "history.json never got the upload");
    const Json stored = service.control("GET", QStringLiteral("uploads"));
    QCOMPARE(stored.size(), size_t(1));
    const QString object_id = QString::fromStdString(stored[0].value("object_id", std::string()));
    const QImage uploaded =
        QImage::fromData(service.control_bytes(QStringLiteral("uploads/") + object_id), "PNG").convertToFormat(QImage::Format_RGB32);
    keep_shot(uploaded, QStringLiteral("uploaded.png"));
    // The selection in picture pixels: both corners included, times the picture's ratio of 2.
    const QRect in_picture(from * 2, QSize(to.x() - from.x() + 1, to.y() - from.y() + 1) * 2);
    QCOMPARE(uploaded.size(), in_picture.size());
    QVERIFY(uploaded == before.copy(in_picture));
    QVERIFY(history_entries().first().toObject().value("url").toString().endsWith(object_id));
    QVERIFY2(eventually([] { return notification_calls().contains(QLatin1String("privately")); }),
             "no upload balloon at the notification server");
}

void WaylandRoadTest::record_region_saves_a_video() {
    const QDir videos(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Vexmira"));
    QCOMPARE(run_program(BINARY, {QStringLiteral("--record")}).status, 0);
    QVERIFY2(eventually([&] { return overlays().size() == 2; }), "no overlay on both outputs after --record");
    // On the first output (the one the portal shares here), with odd sizes.
    const QPoint from(200, 150);
    const QPoint to(600, 450);
    int step = 0;
    QVERIFY(pointer_to(from));
    QVERIFY(pointer_button(true));
    QVERIFY(pointer_to(QPoint(400, 300)));
    QVERIFY(pointer_to(to));
    QVERIFY(pointer_button(false));
    QVERIFY2(eventually([&] { return overlays().isEmpty(); }), "the overlays stayed");

    // The tray says it records, and the red frame lies just outside the region.
    QVERIFY2(eventually([] {
                 const std::optional<TrayMenu> menu = tray_menu();
                 return menu && menu->labels.value(1) == QLatin1String("Stop recording");
             }),
             "the tray never offered to stop the recording");
    QVERIFY2(eventually([&] {
                 pointer_to(QPoint(300 + ++step % 40, 300));
                 const QColor bar = grim(QRect(from.x() - 2, from.y() + 100, 1, 1)).pixelColor(0, 0);
                 return bar.red() > 180 && bar.green() < 80 && bar.blue() < 80;
             }),
             "no red frame around the region");
    keep_shot(grim(), QStringLiteral("recording.png"));
    // The picture changes while it records: the pointer moves inside the region.
    for (int i = 0; i < 30; ++i) {
        pointer_to(QPoint(250 + i * 10, 200 + i * 5));
        QTest::qWait(50);
    }
    QCOMPARE(run_program(BINARY, {QStringLiteral("--record")}).status, 0);
    QVERIFY2(eventually([] { return notification_calls().contains(QLatin1String("Recording saved")); }, 20000),
             qPrintable("no saved balloon: " + notification_calls().right(2000)));
    const QStringList files = videos.entryList({QStringLiteral("vexmira_*.mp4")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const Run probe = run_program(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                   QStringLiteral("v"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=codec_name,width,height"), QStringLiteral("-of"),
                                   QStringLiteral("csv=p=0"), videos.filePath(files.first())});
    // Both corners are in the region: 401 x 301 logical pixels at scale 1, even sizes in the file.
    QCOMPARE(QString::fromUtf8(probe.out).trimmed(), QStringLiteral("h264,400,300"));
    // The frame is gone with the recording.
    QVERIFY2(eventually([&] {
                 pointer_to(QPoint(300 + ++step % 40, 300));
                 const QColor bar = grim(QRect(from.x() - 2, from.y() + 100, 1, 1)).pixelColor(0, 0);
                 return bar.red() < 180 || bar.green() > 80;
             }),
             "the red frame stayed");
}

void WaylandRoadTest::refused_portal_request_gives_a_balloon_and_no_overlay() {
    set_grim_mode(QStringLiteral("fail"));
    QCOMPARE(run_program(BINARY, {QStringLiteral("--shot")}).status, 0);
    QVERIFY2(eventually([] { return notification_calls().contains(QLatin1String("The desktop refused the screenshot.")); }),
             qPrintable("no refusal balloon: " + notification_calls().right(2000)));
    QVERIFY(overlays().isEmpty());
    set_grim_mode(QString());
}

void WaylandRoadTest::without_portal() {
    // The warning comes shortly after start, and again for --shot; no overlay opens.
    QVERIFY2(eventually([] { return notification_calls().count(QLatin1String("X11 session required")) == 1; }),
             qPrintable("no warning after start: " + notification_calls().right(2000)));
    QCOMPARE(run_program(BINARY, {QStringLiteral("--shot")}).status, 0);
    QVERIFY2(eventually([] { return notification_calls().count(QLatin1String("X11 session required")) == 2; }),
             "no warning for --shot");
    QVERIFY(overlays().isEmpty());
}

void WaylandRoadTest::cleanupTestCase() {
    if (instance.state() == QProcess::NotRunning)
        return;
    run_program(BINARY, {QStringLiteral("--quit")});
    QVERIFY(instance.waitForFinished(20000));
    QCOMPARE(instance.exitCode(), 0);
}

QTEST_GUILESS_MAIN(WaylandRoadTest)
#include "road_test.moc"
