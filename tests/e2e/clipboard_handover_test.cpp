// A picture copied with Copy Image stays on the clipboard after the program quits, where the desktop
// runs a clipboard manager: on quit the program hands the picture over (SAVE_TARGETS), and the manager
// then offers the same picture. The real binary on a real X display with a tray host, and a small
// clipboard manager of the test's own.
#include "build_paths.h"
#include "screen.h"
#include "tray_host.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace vexmira::test;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));
const QString MANAGER = vexmira::test::build_file(QStringLiteral("tests/e2e/clipboard_manager_stand_in"));
// Where the test's picture lies on screen, and the region captured from it: most of the screen, as a
// full-screen capture is.
const QRect PICTURE(40, 40, 1840, 1000);
const QRect REGION(QPoint(50, 50), QPoint(1829, 1029));

// A picture of many colours with detail everywhere, as a photograph on screen is: its PNG is large.
QPixmap test_picture() {
    QImage image(PICTURE.size(), QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb(int(x * 255 / image.width()), int(y * 255 / image.height()), int(state >> 24)));
        }
    return QPixmap::fromImage(image);
}

// What the clipboard offers as `target`, as bytes.
QByteArray clipboard(const QString &target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", target, "-o"});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

QImage rgb(const QByteArray &png) {
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// The pixels that differ in colour (-1 for another size).
int differing_pixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) ? 1 : 0;
    return count;
}

} // namespace

class ClipboardHandoverTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copied_picture_outlives_the_program();
    void cleanupTestCase();

private:
    std::unique_ptr<QLabel> picture_window;
    QProcess manager;
    QProcess instance;
    QString manager_output;
};

void ClipboardHandoverTest::initTestCase() {
    shots_folder = QStringLiteral("clipboard-handover");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(),
             "this test reads the clipboard with xclip: install it (apt-get install xclip)");
    QDir(QDir::home().filePath(QStringLiteral(".local/share/Vexmira"))).removeRecursively();
    QDir(shots_dir()).removeRecursively();

    picture_window = std::make_unique<QLabel>();
    picture_window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    picture_window->setAttribute(Qt::WA_ShowWithoutActivating);
    picture_window->setPixmap(test_picture());
    picture_window->setGeometry(PICTURE);
    picture_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(picture_window.get()));

    const QString saved = QDir::home().filePath(QStringLiteral("manager-saved.png"));
    QFile::remove(saved);
    connect(&manager, &QProcess::readyReadStandardOutput, this,
            [this] { manager_output += QString::fromUtf8(manager.readAllStandardOutput()); });
    manager.setProcessChannelMode(QProcess::SeparateChannels);
    manager.start(MANAGER, {saved});
    QVERIFY2(manager.waitForStarted(10000), qPrintable(manager.errorString()));
    QVERIFY2(eventually([this] { return manager_output.contains(QLatin1String("ready")); }, 10000),
             "the clipboard manager stand-in never owned CLIPBOARD_MANAGER");

    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(BINARY, {});
    QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
}

void ClipboardHandoverTest::copied_picture_outlives_the_program() {
    const QImage expected = test_picture().toImage().copy(REGION.translated(-PICTURE.topLeft()));
    QVERIFY2(eventually([&] {
                 const QImage shown = QImage(screenshot(QStringLiteral("region.png"), REGION))
                                          .convertToFormat(QImage::Format_RGB32);
                 return differing_pixels(shown, expected) == 0;
             }),
             "the test's picture is not on screen (see clipboard-handover/region.png)");
    QCOMPARE(run(BINARY, {"--shot"}).status, 0);
    QVERIFY2(eventually([] { return bool(overlay()); }), "--shot opened no overlay");
    drag(REGION.topLeft(), REGION.bottomRight());
    std::optional<Window> editor;
    QVERIFY2(eventually([&] { return bool(editor = window_named(QStringLiteral("Screenshot$"))); }),
             "no editor after the drag");
    xdotool({"windowfocus", "--sync", editor->id});
    xdotool({"key", "ctrl+shift+c"});
    QVERIFY2(eventually([] { return !window_named(QStringLiteral("Screenshot$")); }),
             "the editor stayed open after Ctrl+Shift+C");
    const QByteArray offered = clipboard(QStringLiteral("image/png"));
    QVERIFY2(offered.startsWith("\x89PNG\r\n\x1a\n"), "the program offers no PNG");
    QCOMPARE(differing_pixels(rgb(offered), expected), 0);

    // Quitting hands the picture to the manager, which then offers it.
    QCOMPARE(run(BINARY, {"--quit"}).status, 0);
    QVERIFY2(instance.waitForFinished(30000), "the program did not end after --quit");
    QVERIFY2(eventually([this] { return manager_output.contains(QLatin1String("saved")) ||
                                        manager_output.contains(QLatin1String("abandoned")); }, 30000),
             qPrintable("the program handed nothing over: " + manager_output));
    QVERIFY2(manager_output.contains(QLatin1String("saved")),
             qPrintable("the program ended before the hand-over was done: " + manager_output));
    const QByteArray kept = clipboard(QStringLiteral("image/png"));
    QVERIFY2(!kept.isEmpty(), qPrintable("the clipboard is empty after quitting; the manager saw: " + manager_output));
    QCOMPARE(differing_pixels(rgb(kept), expected), 0);
}

void ClipboardHandoverTest::cleanupTestCase() {
    if (instance.state() != QProcess::NotRunning) {
        run(BINARY, {"--quit"});
        if (!instance.waitForFinished(20000)) {
            instance.kill();
            instance.waitForFinished(5000);
        }
    }
    if (manager.state() != QProcess::NotRunning) {
        manager.kill();
        manager.waitForFinished(5000);
    }
    picture_window.reset();
}

QTEST_MAIN(ClipboardHandoverTest)
#include "clipboard_handover_test.moc"
