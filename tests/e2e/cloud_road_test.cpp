// The real program against the real server (`vexmira-cloud serve`, not its test mode), on a real X
// display with a tray host: the server is the one chosen in the settings file, the user signs in from
// the tray menu's Account dialog, a capture is uploaded, the History window shows its preview (fetched
// through the server's signed private address), "Share selected" makes a public link, and headless
// Chromium shows the very pixels that were on the screen at that link.
//
// Screenshots of the moments that matter are kept in $TMPDIR/cloud-road/.
#include "build_paths.h"
#include "cloud_server.h"
#include "core/server_choice.h"
#include "screen.h"
#include "tray_host.h"
#include "wait.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace vexmira::test;

namespace {

// Started once without arguments as the long-lived instance, and again for each command (--shot,
// --history, --quit).
const QString BINARY = build_file(QStringLiteral("src/app/vexmira"));
// The picture on the screen: a frame of a green found nowhere else around it, so its place on any
// screenshot is exact, around quarters of other colours and a line of text.
const QColor FRAME(0, 255, 0);
// Fills the two quarters that picture_pixels() leaves unpainted, and is the colour by which the
// History preview is recognised.
const QColor MAIN(255, 0, 255);
// Covers x 200 to 560 and y 330 to 530 inclusive, so bottomRight() is (560, 530), the last pixel
// of the picture and the point where the capture drag ends.
const QRect PICTURE(200, 330, 361, 201);

// A file that cannot be opened or parsed gives an empty array, so a caller that polls sees "no
// entries yet" and simply tries again.
QJsonArray history_entries() {
    QFile f(QDir::home().filePath(QStringLiteral(".local/share/Vexmira/history.json")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

QPixmap picture_pixels() {
    QPixmap p(PICTURE.size());
    p.fill(MAIN);
    QPainter painter(&p);
    painter.fillRect(QRect(QPoint(0, 0), p.size() / 2), QColor(30, 90, 200));
    // QSize division rounds 361x201 halved up to 181x101, while the integer start point is (180,
    // 100). This quarter therefore ends exactly on the last pixel (360, 200) and overlaps the
    // first one in a single pixel.
    painter.fillRect(QRect(QPoint(p.width() / 2, p.height() / 2), p.size() / 2), QColor(250, 200, 40));
    painter.setPen(QColor(20, 20, 20));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("Cloud road 36"));
    painter.setPen(QPen(FRAME, 2));
    painter.setBrush(Qt::NoBrush);
    // Drawn last, over the quarters. The 2-pixel pen is centred 1 pixel inside the edge, so it
    // covers columns 0, 1, 359 and 360 and the matching rows. The outermost pixels are thus FRAME,
    // and bounds_of() finds the picture's full size.
    painter.drawRect(QRectF(1, 1, p.width() - 2, p.height() - 2));
    return p;
}

// The smallest rectangle holding every pixel of `colour`; empty when there is none.
QRect bounds_of(const QImage &image, const QColor &colour) {
    // The limits start inverted, so the first match sets all four; right staying at -1 means that
    // nothing matched.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    const QRgb wanted = colour.rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000) == wanted) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Both corners are inclusive: matches from column 100 to 460 give a width of 361.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Counts exact matches only, so pixels blended with a neighbouring colour by scaling are left out.
int pixels_of(const QImage &image, const QColor &colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) | 0xff000000) == colour.rgb() ? 1 : 0;
    return n;
}

// Walks the area of the first image only, so the caller must have made sure that both sizes are
// equal. Alpha is ignored.
int differing_pixels(const QImage &a, const QImage &b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += (a.pixel(x, y) | 0xff000000) != (b.pixel(x, y) | 0xff000000) ? 1 : 0;
    return count;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and each step builds on the one before:
// signing in allows the upload, the upload fills the History window, and its row is then shared. A
// step cannot be moved or run alone.
class CloudRoadTest : public QObject {
    Q_OBJECT
    CloudServer server;
    QProcess instance;
    std::unique_ptr<QLabel> picture_window;
    // The picture as the display really showed it, taken just before the capture; the shared page
    // is compared with this and not with picture_pixels().
    QImage on_screen;
    // Set by history_shows_the_preview() and used by the sharing step to place its clicks and
    // searches.
    QRect history_window;

private slots:
    void initTestCase() {
        shots_folder = QStringLiteral("cloud-road");
        // Entries left from an earlier run would break upload_a_capture(), which waits for exactly
        // one entry in history.json.
        QDir(QDir::home().filePath(QStringLiteral(".local/share/Vexmira"))).removeRecursively();
        QDir(shots_dir()).removeRecursively();
        QVERIFY2(QFileInfo(CloudServer::program()).isExecutable(), "vexmira-cloud is not built");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        // The server the user chose before: no environment variable names it.
        QVERIFY(vexmira::save_chosen_server(server.site()));

        picture_window = std::make_unique<QLabel>();
        picture_window->setPixmap(picture_pixels());
        // Without a window frame the label's contents lie exactly on PICTURE, so the dragged
        // region has the green frame on its edge.
        picture_window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        picture_window->setAttribute(Qt::WA_ShowWithoutActivating);
        picture_window->setGeometry(PICTURE);
        picture_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(picture_window.get()));

        // The rest of the environment is passed on; only these variables go, so that a value set
        // in the shell running the test cannot reach the program.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"VEXMIRA_SITE", "VEXMIRA_API", "VEXMIRA_LEGACY_HOST", "VEXMIRA_UPDATE_URL"})
            env.remove(QLatin1String(name));
        instance.setProcessEnvironment(env);
        instance.setProcessChannelMode(QProcess::ForwardedChannels);
        instance.start(BINARY, {});
        // A started process may not have its tray icon yet, and the next step needs the tray menu,
        // so the docked icon is awaited as well.
        QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
        QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
    }

    void sign_in_to_the_chosen_server() {
        const std::optional<QPoint> account = tray_menu_entry(QStringLiteral("Account"));
        QVERIFY2(account, "no \"Account…\" entry in the tray menu");
        click(*account);
        std::optional<Window> dialog;
        // The assignment inside the condition keeps the window found by the last attempt. QVERIFY2
        // leaves the function on failure, so the optional holds a value below.
        QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Vexmira Account$"))); }),
                 "the Account dialog did not open");
        type_credentials(dialog->id, server.user, server.password);
        xdotool({"key", "Return"});
        // Signed in, the status line goes; a refusal would stay in it.
        QVERIFY2(eventually(
                     [&] {
                         // "Username" must be present because a reading that returned no words at
                         // all would satisfy the other two conditions.
                         const QList<Word> words = read_words(dialog->geometry, QStringLiteral("account"));
                         return has_word(words, QStringLiteral("Username")) && !has_word(words, QStringLiteral("Not")) &&
                                !has_word(words, QStringLiteral("Signing"));
                     },
                     60000),
                 qPrintable("the dialog never showed a signed-in state; server log: " + server.log()));
        screenshot(QStringLiteral("account-signed-in.png"));
        xdotool({"key", "Escape"});
        // The dialog has to be gone before the next step takes its picture of the screen.
        QVERIFY(eventually([] { return !window_named(QStringLiteral("^Vexmira Account$")); }));
    }

    void upload_a_capture() {
        QTest::qWait(500);
        // The size check below also catches a screenshot that failed to load, since a null image
        // has size 0x0.
        on_screen = QImage(screenshot(QStringLiteral("picture-before.png"), PICTURE));
        QCOMPARE(on_screen.size(), PICTURE.size());
        QCOMPARE(run(BINARY, {"--shot"}).status, 0);
        QVERIFY2(eventually([] { return bool(overlay()); }), "no selection overlay after --shot");
        QTest::qWait(300);
        drag(PICTURE.topLeft(), PICTURE.bottomRight());
        std::optional<Window> editor;
        QVERIFY2(eventually([&] { return bool(editor = window_named(QStringLiteral("Screenshot$"))); }),
                 "no editor window after the drag");
        std::optional<QPoint> upload;
        QVERIFY2(eventually([&] { return bool(upload = find_word(editor->geometry, QStringLiteral("Upload"))); }),
                 "no Upload button in the editor");
        click(*upload);
        QVERIFY2(eventually([] { return history_entries().size() == 1; }, 90000),
                 qPrintable("history.json never got the upload; server log: " + server.log()));
        // The address must begin with the chosen server's site, which shows that the upload went
        // there and not to another server.
        const QString url = history_entries().first().toObject().value("url").toString();
        QVERIFY2(url.startsWith(server.site() + QStringLiteral("/v1/cloud/screenshots/")), qPrintable(url));
        screenshot(QStringLiteral("after-upload.png"));
    }

    // The History window's row shows the picture itself, which only the server could have given it.
    void history_shows_the_preview() {
        QCOMPARE(run(BINARY, {"--history"}).status, 0);
        std::optional<Window> history;
        QVERIFY2(eventually([&] { return bool(history = window_named(QStringLiteral("^Vexmira History$"))); }, 20000),
                 "the History window did not appear");
        history_window = history->geometry;
        // Keep the picture on the screen out of the window's way for this look.
        picture_window->hide();
        // The picture's two MAIN quarters hold about 34,900 pixels inside the frame, less the
        // text. A preview shrunk to a fifth on each side still has somewhat under 1,400, well over
        // 400. The picture itself, if still visible in this area, would pass the check on its own.
        QVERIFY2(eventually(
                     [&] {
                         const QImage seen(screenshot(QStringLiteral("history.png"), history_window));
                         return pixels_of(seen, MAIN) > 400;
                     },
                     60000),
                 "the History window shows no preview of the upload (see cloud-road/history.png)");
    }

    void share_and_see_the_same_pixels_in_chromium() {
        // Selects the uploaded row for "Share selected". The offsets count from the geometry saved
        // earlier, so the window must not have moved since.
        click(QPoint(history_window.x() + 600, history_window.y() + 130));
        // Limits the search to a strip along the window's lower edge, so that the same word higher
        // up cannot be clicked instead.
        const QRect buttons(history_window.x(), history_window.bottom() - 50, history_window.width(), 52);
        std::optional<QPoint> share;
        QVERIFY2(eventually([&] { return bool(share = find_word(buttons, QStringLiteral("Share"), Qt::MatchContains)); }),
                 "no \"Share selected\" button");
        // Puts a known text in place of the old contents, so a link found later must have been
        // copied after this point.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(*share);
        QStringList asked;
        QVERIFY2(eventually([&] {
                     // Each attempt starts from an empty list, so words of an earlier reading
                     // cannot count.
                     asked.clear();
                     for (const Word &w : read_words(history_window, QStringLiteral("ask")))
                         asked << w.text;
                     return asked.contains(QStringLiteral("public"));
                 }),
                 qPrintable("no question before sharing; read: " + asked.join(' ')));
        // Sent only once the question has been read on screen; sent earlier, the key would not
        // reach it.
        xdotool({"key", "alt+y"});
        QString link;
        QVERIFY2(eventually(
                     [&] {
                         link = QGuiApplication::clipboard()->text().trimmed();
                         return link.startsWith(server.site() + QStringLiteral("/s/"));
                     },
                     30000),
                 qPrintable("the clipboard holds no share link: " + link + "; server log: " + server.log()));
        screenshot(QStringLiteral("shared.png"));
        xdotool({"key", "Return"});

        // A new, empty profile for this run. It is declared before the process, so it is destroyed
        // after it, and the folder is not removed while Chromium still runs.
        QTemporaryDir profile;
        const QString shot = QDir(shots_dir()).filePath(QStringLiteral("chromium-share-page.png"));
        QFile::remove(shot);
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A scale factor of 1 keeps one page pixel to one image pixel, which the exact comparison
        // at the end depends on.
        chromium.start(QStringLiteral("chromium"),
                       {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--disable-dev-shm-usage", "--hide-scrollbars", "--force-device-scale-factor=1",
                        "--user-data-dir=" + profile.path(), "--window-size=900,700", "--screenshot=" + shot, link});
        QVERIFY2(chromium.waitForFinished(120000), "Chromium did not finish");
        const QImage page(shot);
        QVERIFY2(!page.isNull(), "Chromium took no screenshot");
        const QRect frame = bounds_of(page, FRAME);
        // Fails if the page scaled the picture or shows the frame's green elsewhere, which would
        // widen the rectangle. It also ensures the equal sizes that differing_pixels() needs.
        QCOMPARE(frame.size(), PICTURE.size());
        const QImage shown = page.copy(frame);
        shown.save(QDir(shots_dir()).filePath(QStringLiteral("chromium-picture.png")));
        QCOMPARE(differing_pixels(shown.convertToFormat(QImage::Format_RGB32), on_screen.convertToFormat(QImage::Format_RGB32)), 0);
    }

    void cleanupTestCase() {
        // Runs even when an earlier step failed, so the exit status is not checked. A program that
        // does not end within 20 seconds is killed, and the server is stopped only after that.
        run(BINARY, {"--quit"});
        if (!instance.waitForFinished(20000)) {
            instance.kill();
            instance.waitForFinished(5000);
        }
        picture_window.reset();
        server.stop();
    }
};

// Creates a QApplication, which the picture's QLabel and the clipboard access need.
QTEST_MAIN(CloudRoadTest)
#include "cloud_road_test.moc"
