// The red recording frame in a real headless Wayland session (scripts/with-wayland): it shows around
// the region, it is no window the compositor focuses, and the window under it keeps the keyboard and
// gets the pointer's clicks while it shows. A screenshot of the frame is kept in $VEXMIRA_TEST_SHOTS
// when that is set.
#include "capture/recording_frame.h"
#include "look/colors.h"
#include "session.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

using namespace vexmira;
using namespace vexmira::test;

namespace {

std::optional<SessionWindow> window_titled(const QString &title) {
    for (const SessionWindow &w : windows_of(QCoreApplication::applicationPid()))
        if (w.name == title)
            return w;
    return std::nullopt;
}

// Types `text` with wtype while this program's event loop runs: the virtual keyboard joins the seat
// only while wtype runs, and a program that does not read its events meanwhile never binds it.
bool type_text(const QString &text) {
    QProcess wtype;
    wtype.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), text});
    if (!wtype.waitForStarted(10000))
        return false;
    return eventually([&] { return wtype.state() == QProcess::NotRunning; }, 20000) &&
           wtype.exitStatus() == QProcess::NormalExit && wtype.exitCode() == 0;
}

} // namespace

class FrameInputTest : public QObject {
    Q_OBJECT
private slots:
    void clicks_and_keys_reach_the_window_under_the_frame();
};

void FrameInputTest::clicks_and_keys_reach_the_window_under_the_frame() {
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QVERIFY(swaymsg(QStringLiteral("focus output ") + screen->name()));

    // A dialog of the test, tiled over the first output: a button, and a text field with the keyboard.
    QWidget dialog;
    dialog.setWindowTitle(QStringLiteral("under the frame"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *button = new QPushButton(QStringLiteral("Close"), &dialog);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *field = new QLineEdit(&dialog);
    layout->addWidget(button);
    layout->addWidget(field);
    field->setFocus();
    dialog.show();
    std::optional<SessionWindow> placed;
    QVERIFY2(eventually([&] { return (placed = window_titled(dialog.windowTitle())) && placed->focused; }),
             "the test's window never showed focused");
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(eventually([&] { return dialog.geometry().size() == placed->rect.size(); }), "the window was not tiled");

    // The frame around a region in the middle of that window: the dialog lies under and around it.
    const QRect region = placed->rect.adjusted(40, 40, -40, -40);
    RecordingFrame frame(region);
    QVERIFY(frame.on_layer_shell());
    const QRect left_bar(region.left() - 3, region.center().y(), 3, 1);
    QVERIFY2(eventually([&] {
                 const QImage bar = grim(left_bar);
                 return !bar.isNull() && bar.pixelColor(0, 0) == RECORD_RED && bar.pixelColor(bar.width() - 1, 0) == RECORD_RED;
             }),
             "the frame never showed");
    if (const QString shots = qEnvironmentVariable("VEXMIRA_TEST_SHOTS"); !shots.isEmpty())
        grim().save(QDir(shots).filePath(QStringLiteral("recording-frame.png")));
    // It is no window of the compositor's, and the dialog keeps the keyboard.
    QCOMPARE(windows_of(QCoreApplication::applicationPid()).size(), 1);
    QVERIFY(window_titled(dialog.windowTitle())->focused);

    // Keys typed while the frame shows reach the field.
    QVERIFY(type_text(QStringLiteral("typed")));
    QVERIFY2(eventually([&] { return field->text() == QLatin1String("typed"); }),
             qPrintable(QStringLiteral("the field holds \"%1\"").arg(field->text())));

    // Clicks on the button: on the frame's left bar, and inside the region.
    QSignalSpy clicked(button, &QPushButton::clicked);
    const QRect button_rect = button->geometry().translated(placed->rect.topLeft());
    const QList<QPoint> points{QPoint(region.left() - 2, region.top() + 20), region.topLeft() + QPoint(20, 20)};
    for (const QPoint &at : points) {
        QVERIFY(button_rect.contains(at));
        QVERIFY(pointer_to(at));
        QVERIFY(pointer_button(true));
        QVERIFY(pointer_button(false));
    }
    QVERIFY2(eventually([&] { return clicked.size() == points.size(); }),
             qPrintable(QStringLiteral("%1 of %2 clicks reached the window under the frame").arg(clicked.size()).arg(points.size())));
    QVERIFY(window_titled(dialog.windowTitle())->focused);
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    FrameInputTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "frame_input_test.moc"
