// A screenshot that ends without the cloud, with the real binary on a real X display with a tray host:
// a capture with a rectangle drawn and an area redacted goes to the clipboard (read back with xclip)
// and equals, pixel for pixel, what Upload sends to the stand-in service for the same work; Save…
// writes that picture and asks before writing over it; Pin shows the picture where the region was
// (xwininfo), grows under the wheel and closes on Esc. Copy Image sends nothing to the service, and
// with the service stopped all three still work.
//
// Driven as a user drives it: xdotool moves the pointer, types and turns the wheel; the editor's buttons
// are found by reading the screen with Tesseract. Screenshots are kept in $TMPDIR/local-ends/.
#include "build_paths.h"
#include "screen.h"
#include "stand_in.h"
#include "tray_host.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using vexmira::Json;
using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));
// Where the test's picture lies on screen, and the region captured from it (corner pixels included).
const QRect PICTURE(300, 300, 420, 260);
const QRect REGION(QPoint(310, 310), QPoint(669, 509));
// The marker at the region's top-left corner, which finds the canvas inside the editor.
const QColor MARKER(255, 0, 255);
// The work done in every edited capture, in canvas pixels: a rectangle and a redaction.
const QPoint RECT_FROM(30, 30), RECT_TO(150, 110);
const QPoint REDACT_FROM(200, 40), REDACT_TO(320, 160);

// A picture with detail everywhere and a marker in the captured region's corner.
QPixmap test_picture() {
    QImage image(PICTURE.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(40 + x % 160, 60 + (y * 3) % 150, 90 + ((x / 8 + y / 8) % 2) * 100));
    QPainter painter(&image);
    painter.fillRect(QRect(REGION.topLeft() - PICTURE.topLeft(), QSize(6, 6)), MARKER);
    painter.end();
    return QPixmap::fromImage(image);
}

int differing_pixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) ? 1 : 0;
    return count;
}

// True when every pixel of `area` (inside the redaction, off its edge) is black.
bool covered(const QImage &image, const QRect &area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0)
                return false;
    return true;
}
const QRect REDACTED = QRect(REDACT_FROM, REDACT_TO).adjusted(2, 2, -2, -2);

// What the clipboard offers as `target`, as bytes.
QByteArray clipboard(const QString &target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.readAllStandardOutput();
}

QString history_path() {
    return QDir::home().filePath(QStringLiteral(".local/share/Vexmira/history.json"));
}

std::optional<Window> pin_window() {
    return window_named(QStringLiteral("^Vexmira Pin$"));
}

// The geometry xwininfo reports for a window: absolute upper-left corner and size.
QRect xwininfo_geometry(const QString &id) {
    const QString info = run(QStringLiteral("xwininfo"), {"-id", id}).out;
    const auto field = [&](const char *name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

void key(const QString &window, const QString &keys) {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", keys});
}

} // namespace

class LocalEndsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copy_image_reaches_the_clipboard_and_sends_nothing();
    void the_copy_equals_what_upload_sends();
    void save_writes_the_picture_with_the_service_stopped();
    void a_second_save_to_the_name_asks_first();
    void copy_image_works_with_the_service_stopped();
    void pin_covers_the_region_zooms_and_closes();
    void cleanupTestCase();

private:
    // Captures REGION with `--shot`; the editor window.
    std::optional<Window> open_editor();
    // Finds the editor's buttons and its canvas once (every editor of REGION opens alike).
    bool learn_editor(const Window &editor);
    QPoint at(const Window &editor, const QString &button) const {
        return editor.geometry.topLeft() + offsets.value(button);
    }
    // Draws the rectangle and the redaction.
    void edit(const Window &editor);
    // Waits until no editor is open.
    bool editor_closed() {
        return eventually([] { return !window_named(QStringLiteral("Screenshot$")); });
    }

    StandIn service;
    std::unique_ptr<QLabel> picture_window;
    QProcess instance;
    QHash<QString, QPoint> offsets; // button and "canvas" positions relative to the editor's corner
    QImage copied;                  // the first Copy Image, read back with xclip
    QImage uploaded;                // what Upload sent for the same work
};

void LocalEndsTest::initTestCase() {
    shots_folder = QStringLiteral("local-ends");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(),
             "this test reads the clipboard with xclip: install it (apt-get install xclip)");
    QDir(QDir::home().filePath(QStringLiteral(".local/share/Vexmira"))).removeRecursively();
    QDir(QDir::home().filePath(QStringLiteral("saved"))).removeRecursively();
    QDir(shots_dir()).removeRecursively();
    QVERIFY2(service.start(), qPrintable(service.failure()));

    picture_window = std::make_unique<QLabel>();
    picture_window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    picture_window->setAttribute(Qt::WA_ShowWithoutActivating);
    picture_window->setPixmap(test_picture());
    picture_window->setGeometry(PICTURE);
    picture_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(picture_window.get()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
    instance.setProcessEnvironment(env);
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, {});
    QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
}

std::optional<Window> LocalEndsTest::open_editor() {
    // The whole picture must be back on screen after whatever covered it: an area left uncovered stays
    // black until this process has repainted it, and a capture then would hold that black.
    const QImage expected = test_picture().toImage().copy(REGION.translated(-PICTURE.topLeft()));
    if (!eventually([&] {
            const QImage shown = QImage(screenshot(QStringLiteral("region.png"), REGION))
                                     .convertToFormat(QImage::Format_RGB32);
            return differing_pixels(shown, expected) == 0;
        }))
        return std::nullopt;
    if (run(BINARY, {"--shot"}).status != 0)
        return std::nullopt;
    if (!eventually([] { return bool(overlay()); }))
        return std::nullopt;
    drag(REGION.topLeft(), REGION.bottomRight());
    std::optional<Window> editor;
    eventually([&] { return bool(editor = window_named(QStringLiteral("Screenshot$"))); });
    if (editor && !eventually([] { return !overlay(); })) {
        qWarning("the overlay stayed on screen with the editor");
        return std::nullopt;
    }
    return editor;
}

bool LocalEndsTest::learn_editor(const Window &editor) {
    if (!offsets.isEmpty())
        return true;
    // The buttons' rows only: Tesseract reads them surely without the picture beside them. The top-most
    // word is taken: "Redact" of the tool row before "Auto Redact", "Image" of Copy Image before
    // "Import Image…".
    const QRect buttons(editor.geometry.topLeft(), QSize(editor.geometry.width(), 120));
    const QStringList wanted{"Rectangle", "Redact", "Upload", "Image", "Save", "Pin"};
    QStringList read;
    const bool all = eventually(
        [&] {
            const QList<Word> words = read_words(buttons, QStringLiteral("editor-buttons"));
            read.clear();
            for (const Word &w : words)
                read << w.text;
            for (const QString &name : wanted) {
                const auto hit = std::find_if(words.begin(), words.end(),
                                              [&](const Word &w) { return w.text.startsWith(name); });
                if (hit == words.end())
                    return false;
                offsets.insert(name, hit->centre - editor.geometry.topLeft());
            }
            return true;
        },
        30000);
    if (!all) {
        qWarning("not every button was read in the editor: %s (see local-ends/read-editor-buttons.png)",
                 qPrintable(read.join(' ')));
        offsets.clear();
        return false;
    }
    const QImage shot(screenshot(QStringLiteral("editor-first.png"), editor.geometry));
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) == MARKER) {
                offsets.insert(QStringLiteral("canvas"), QPoint(x, y));
                return true;
            }
    qWarning("the captured picture is not in the editor (see local-ends/editor-first.png)");
    return false;
}

void LocalEndsTest::edit(const Window &editor) {
    const QPoint canvas = at(editor, QStringLiteral("canvas"));
    click(at(editor, QStringLiteral("Rectangle")));
    drag(canvas + RECT_FROM, canvas + RECT_TO);
    click(at(editor, QStringLiteral("Redact")));
    drag(canvas + REDACT_FROM, canvas + REDACT_TO);
}

void LocalEndsTest::copy_image_reaches_the_clipboard_and_sends_nothing() {
    service.clear_log();
    std::optional<Window> editor = open_editor();
    QVERIFY2(editor, "no editor after --shot and a drag");
    QVERIFY(learn_editor(*editor));
    edit(*editor);
    screenshot(QStringLiteral("editor-edited.png"));
    click(at(*editor, QStringLiteral("Image")));
    QVERIFY2(editor_closed(), "the editor stayed open after Copy Image");

    // Read after the editor has gone: the program still offers the picture.
    const QString targets = QString::fromUtf8(clipboard(QStringLiteral("TARGETS")));
    QVERIFY2(targets.contains(QLatin1String("image/png")), qPrintable(targets));
    QVERIFY2(targets.contains(QLatin1String("application/x-qt-image")), qPrintable(targets));
    const QByteArray png = clipboard(QStringLiteral("image/png"));
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    copied = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    copied.save(QDir(shots_dir()).filePath(QStringLiteral("copied.png")));
    QCOMPARE(copied.size(), REGION.size());
    QVERIFY2(covered(copied, REDACTED), "the redacted area shows through (see local-ends/copied.png)");
    const QRect balloons(1000, 0, QGuiApplication::primaryScreen()->geometry().width() - 1000, 300);
    QVERIFY2(eventually([&] { return bool(find_word(balloons, QStringLiteral("clipboard"))); }, 4000),
             "no \"Screenshot copied to the clipboard.\" balloon (see local-ends/read-clipboard.png)");

    // Nothing went to the service, and there is no history.
    for (const Json &request : service.log())
        QVERIFY2(QString::fromStdString(request.value("path", std::string())).startsWith("/_control"),
                 request.dump().c_str());
    QVERIFY(!QFileInfo::exists(history_path()));
}

void LocalEndsTest::the_copy_equals_what_upload_sends() {
    QVERIFY(!copied.isNull());
    // Upload while signed out opens the Account dialog: sign in there.
    std::optional<Window> editor = open_editor();
    QVERIFY(editor);
    click(at(*editor, QStringLiteral("Upload")));
    std::optional<Window> dialog;
    QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Vexmira Account$"))); }),
             "Upload while signed out opened no Account dialog");
    type_credentials(dialog->id, QStringLiteral("demo"), QStringLiteral("demo"));
    xdotool({"key", "Return"});
    QVERIFY2(eventually([&] { return !service.requests("/v1/auth/login", "POST").empty(); }),
             "the dialog sent no sign-in request");
    key(dialog->id, QStringLiteral("Escape"));
    QVERIFY(eventually([] { return !window_named(QStringLiteral("^Vexmira Account$")); }));

    // The same work, uploaded.
    editor = open_editor();
    QVERIFY(editor);
    edit(*editor);
    click(at(*editor, QStringLiteral("Upload")));
    QVERIFY2(eventually([&] { return service.control("GET", QStringLiteral("uploads")).size() == 1; }, 60000),
             "the upload never reached the service");
    const Json stored = service.control("GET", QStringLiteral("uploads"));
    const QByteArray bytes = service.control_bytes(
        QStringLiteral("uploads/") + QString::fromStdString(stored[0].value("object_id", std::string())));
    uploaded = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
    uploaded.save(QDir(shots_dir()).filePath(QStringLiteral("uploaded.png")));
    QCOMPARE(differing_pixels(copied, uploaded), 0);
}

void LocalEndsTest::save_writes_the_picture_with_the_service_stopped() {
    QVERIFY(!uploaded.isNull());
    QVERIFY(eventually([] { return QFileInfo::exists(history_path()); }, 30000));
    service.stop();
    const QString folder = QDir::home().filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(folder));
    std::optional<Window> editor = open_editor();
    QVERIFY(editor);
    edit(*editor);
    key(editor->id, QStringLiteral("ctrl+s"));
    std::optional<Window> dialog;
    QVERIFY2(eventually([&] { return bool(dialog = window_named(QStringLiteral("^Save screenshot as$"))); }),
             "Ctrl+S opened no save dialog");
    screenshot(QStringLiteral("save-dialog.png"));
    // A bare name: the PNG type proposed first gives it its extension.
    key(dialog->id, QStringLiteral("ctrl+a"));
    xdotool({"type", "--delay", "20", QDir(folder).filePath(QStringLiteral("mine"))});
    xdotool({"key", "Return"});
    const QString written = QDir(folder).filePath(QStringLiteral("mine.png"));
    QVERIFY2(eventually([&] { return QFileInfo::exists(written); }), "nothing was written");
    QVERIFY2(editor_closed(), "the editor stayed open after saving");
    QCOMPARE(differing_pixels(QImage(written).convertToFormat(QImage::Format_RGB32), uploaded), 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mine.png")});
    const QRect balloons(1000, 0, QGuiApplication::primaryScreen()->geometry().width() - 1000, 300);
    QVERIFY2(eventually([&] { return bool(find_word(balloons, QStringLiteral("saved"))); }, 4000),
             "no balloon naming the saved file (see local-ends/read-saved.png)");
}

void LocalEndsTest::a_second_save_to_the_name_asks_first() {
    const QString folder = QDir::home().filePath(QStringLiteral("saved"));
    const QString written = QDir(folder).filePath(QStringLiteral("mine.png"));
    QFile before_file(written);
    QVERIFY(before_file.open(QIODevice::ReadOnly));
    const QByteArray before = before_file.readAll();
    before_file.close();

    // An unedited capture, saved under the same name: asked, and No keeps the file.
    std::optional<Window> editor = open_editor();
    QVERIFY(editor);
    const auto save_as_mine = [&] {
        key(editor->id, QStringLiteral("ctrl+s"));
        std::optional<Window> dialog;
        if (!eventually([&] { return bool(dialog = window_named(QStringLiteral("^Save screenshot as$"))); }))
            return false;
        key(dialog->id, QStringLiteral("ctrl+a"));
        xdotool({"type", "--delay", "20", QDir(folder).filePath(QStringLiteral("mine"))});
        xdotool({"key", "Return"});
        return true;
    };
    // The question is titled as the dialog is; the dialog has gone from the screen by then.
    QString box;
    const auto question_shown = [&] {
        return eventually([&] {
            for (const Window &w : visible_windows(QStringLiteral("^Save screenshot as$")))
                if (has_word(read_words(w.geometry, QStringLiteral("question")), QStringLiteral("replace"))) {
                    box = w.id;
                    return true;
                }
            return false;
        });
    };
    QVERIFY(save_as_mine());
    QVERIFY2(question_shown(), "no question before writing over mine.png (see local-ends/read-question.png)");
    screenshot(QStringLiteral("replace-question.png"));
    key(box, QStringLiteral("Escape")); // No: back to the dialog
    std::optional<Window> again;
    QVERIFY(eventually([&] { return bool(again = window_named(QStringLiteral("^Save screenshot as$"))); }));
    key(again->id, QStringLiteral("Escape"));
    QVERIFY(eventually([] { return !window_named(QStringLiteral("^Save screenshot as$")); }));
    QVERIFY2(window_named(QStringLiteral("Screenshot$")), "the editor closed although nothing was saved");
    QFile kept(written);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before);
    kept.close();

    // Yes writes the new picture over it.
    QVERIFY(save_as_mine());
    QVERIFY(question_shown());
    key(box, QStringLiteral("alt+y"));
    // The file itself says when it was replaced (a window check alone can pass in the instant the
    // question has gone and the editor is not yet closed).
    const auto contents = [&] {
        QFile f(written);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY2(eventually([&] { return contents() != before && !contents().isEmpty(); }),
             "mine.png was not replaced after Yes");
    QVERIFY2(editor_closed(), "the editor stayed open after replacing the file");
    const QImage replaced = QImage(written).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(replaced.size(), REGION.size());
    QVERIFY(!covered(replaced, REDACTED)); // the unedited picture
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mine.png")});
}

void LocalEndsTest::copy_image_works_with_the_service_stopped() {
    std::optional<Window> editor = open_editor();
    QVERIFY(editor);
    edit(*editor);
    key(editor->id, QStringLiteral("ctrl+shift+c"));
    QVERIFY2(editor_closed(), "the editor stayed open after Ctrl+Shift+C");
    const QImage again = QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG");
    QCOMPARE(differing_pixels(again.convertToFormat(QImage::Format_RGB32), uploaded), 0);
}

void LocalEndsTest::pin_covers_the_region_zooms_and_closes() {
    const QImage region_before =
        test_picture().toImage().copy(REGION.translated(-PICTURE.topLeft())).convertToFormat(QImage::Format_RGB32);
    std::optional<Window> editor = open_editor();
    QVERIFY(editor);
    click(at(*editor, QStringLiteral("Pin")));
    std::optional<Window> pin;
    QVERIFY2(eventually([&] { return bool(pin = pin_window()); }), "no pin window after Pin");
    QVERIFY2(editor_closed(), "the editor stayed open after Pin");
    QVERIFY2(!overlay(), "the overlay came back with the pin");
    // The picture lies exactly on its region, inside a 1-pixel border.
    const QRect frame = REGION.adjusted(-1, -1, 1, 1);
    QCOMPARE(xwininfo_geometry(pin->id), frame);
    QVERIFY(eventually([&] {
        return differing_pixels(QImage(screenshot(QStringLiteral("pinned-region.png"), REGION)), region_before) == 0;
    }));
    const QImage framed(screenshot(QStringLiteral("pinned-frame.png"), frame));
    QCOMPARE(framed.pixelColor(0, 0), QColor(0x29, 0xb6, 0xf6));
    QCOMPARE(framed.pixelColor(framed.width() - 1, framed.height() / 2), QColor(0x29, 0xb6, 0xf6));
    screenshot(QStringLiteral("pin.png"));

    // One wheel step up over the pin makes it 10 % larger.
    const QPoint over = REGION.center();
    xdotool({"mousemove", "--sync", QString::number(over.x()), QString::number(over.y())});
    xdotool({"click", "4"});
    const QSize larger(qRound(REGION.width() * 1.1) + 2, qRound(REGION.height() * 1.1) + 2);
    QVERIFY2(eventually([&] { return xwininfo_geometry(pin->id).size() == larger; }),
             qPrintable(QStringLiteral("the pin is %1 × %2 after a wheel step")
                            .arg(xwininfo_geometry(pin->id).width())
                            .arg(xwininfo_geometry(pin->id).height())));
    screenshot(QStringLiteral("pin-zoomed.png"));
    key(pin->id, QStringLiteral("Escape"));
    QVERIFY2(eventually([] { return !pin_window(); }), "Esc left the pin open");

    // Only the upload is in the history.
    QFile history(history_path());
    QVERIFY(history.open(QIODevice::ReadOnly));
    QCOMPARE(Json::parse(history.readAll().toStdString()).size(), size_t(1));
}

void LocalEndsTest::cleanupTestCase() {
    if (instance.state() != QProcess::NotRunning) {
        run(BINARY, {"--quit"});
        if (!instance.waitForFinished(20000)) {
            instance.kill();
            instance.waitForFinished(5000);
        }
    }
    picture_window.reset();
    service.stop();
}

QTEST_MAIN(LocalEndsTest)
#include "local_ends_test.moc"
