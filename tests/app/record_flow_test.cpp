// The recording flow through the controller, on a real X display with the real FFmpeg.
#include "core/version.h"
#include "app/record_flow.h"
#include "app/region_selection.h"
#include "app/stamp.h"
#include "app/vexmira_app.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "capture/region_selector.h"
#include "flow_helpers.h"
#include "look/icons.h"
#include "recording/recorder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vexmira;
using vexmira::test::drag;
using vexmira::test::eventually;
using vexmira::test::overlay_on_screen;
using vexmira::test::window_of_type;

namespace {

// The parts of a controller, found in its object tree.
struct Parts {
    // The tray has to be found before the menu entries, which are looked up through it. Members
    // are initialised in the order of their declaration, so `tray` must stay declared above
    // `record_entry` and `shot_entry`. The entries are found by object name, as their text changes
    // during a recording.
    explicit Parts(VexmiraApp &app)
        : flow(app.findChild<RecordFlow *>()), tray(app.findChild<QSystemTrayIcon *>()),
          record_entry(tray->contextMenu()->findChild<QAction *>("record")),
          shot_entry(tray->contextMenu()->findChild<QAction *>("shot")) {}
    // These pointers belong to the controller and are valid only as long as it lives.
    RecordFlow *flow;
    QSystemTrayIcon *tray;
    QAction *record_entry;
    QAction *shot_entry;
};

// Looked up again on each call, because the overlay appears some time after the command and goes
// away once a region is chosen; a kept pointer could dangle.
RegionSelector *selector() {
    return overlay_on_screen();
}

// How many bars of a recording frame are on screen: our windows that let clicks through.
int frame_bars_shown() {
    // Counted by window flag, so the tests need no access to the frame's own objects. A running
    // recording shows four bars, an idle controller none.
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowTransparentForInput))
            ++n;
    return n;
}

// The folder recordings are saved in.
QString recordings_dir() {
    return loc(QStandardPaths::MoviesLocation, APP_NAME);
}

} // namespace

// Each test builds its own controller on the stack, so tray, flow and overlay go with it. The
// saved files stay in the folder, which is why tests that look at its contents compare with a
// listing taken beforehand.
class RecordFlowTest : public QObject {
    Q_OBJECT
private slots:
    void record_then_stop_saves_the_file();
    void quit_during_a_recording_waits_for_the_file();
    void quit_during_a_failing_recording_still_ends();
    void no_ffmpeg_leaves_the_tray_idle();
    void refused_while_an_application_modal_dialog_is_open();
    void a_second_region_while_recording_is_refused();
    void a_recording_in_the_second_of_another_keeps_both();
};

void RecordFlowTest::record_then_stop_saves_the_file() {
    VexmiraApp app(qApp);
    const Parts parts(app);
    // The arguments of `notified` are read by position in these tests: 0 is the title, 1 the text
    // or the path of the saved file, 2 whether it is an error.
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.handle_command("record");
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    RegionSelector *sel = selector();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    QCOMPARE(sel->label_rect().isEmpty(), false);

    drag(sel, QPoint(100, 120), QPoint(420, 360));
    // Recording starts some time after the drag, so the look of the tray is checked only once the
    // flow says it is active.
    QVERIFY(eventually([&] { return parts.flow->active(); }));
    QCOMPARE(frame_bars_shown(), 4);
    QCOMPARE(parts.record_entry->text(), QString("Stop recording"));
    QVERIFY(parts.tray->toolTip().endsWith(": recording — click to stop"));
    // The icon turns red and a screenshot cannot be started while the recording runs.
    const auto icon_image = [&] { return parts.tray->icon().pixmap(32).toImage(); };
    // Icons cannot be compared directly, so both are drawn at 32 pixels and their images compared.
    QCOMPARE(icon_image(), make_icon(RECORD_RED).pixmap(32).toImage());
    QVERIFY(!parts.shot_entry->isEnabled());

    // Gives FFmpeg time to record something before it is stopped.
    QTest::qWait(1200);
    // A second "record" stops it; the look stays on recording until the file is written.
    app.handle_command("record");
    // Read without letting the event loop turn after the command, so the file cannot have been
    // reported yet and the look must still be that of a recording.
    QCOMPARE(frame_bars_shown(), 4);
    QCOMPARE(parts.record_entry->text(), QString("Stop recording"));
    // Allows 20 seconds, as FFmpeg has to finish the file before the notice comes.
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 20000));
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    const QString path = notes[0][1].toString();
    QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(recordings_dir()).absolutePath());
    QVERIFY(QFileInfo(path).fileName().startsWith("vexmira_"));
    // By the time of the notice the frame, menu entry, tooltip and icon must all be back to idle;
    // none of these checks waits.
    QCOMPARE(frame_bars_shown(), 0);
    QCOMPARE(parts.record_entry->text(), QString("Record region"));
    QCOMPARE(parts.tray->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
    QCOMPARE(icon_image(), make_icon().pixmap(32).toImage());
    QVERIFY(parts.shot_entry->isEnabled());
}

void RecordFlowTest::quit_during_a_recording_waits_for_the_file() {
    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.toggle_record();
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    QVERIFY(QTest::qWaitForWindowExposed(selector()));
    drag(selector(), QPoint(50, 50), QPoint(329, 249));
    QVERIFY(eventually([&] { return parts.flow->active(); }));
    QTest::qWait(1500);
    // Quit from inside the real event loop: the loop must end only after the recording was saved
    // and its balloon requested.
    QTimer::singleShot(0, &app, &VexmiraApp::quit);
    // Returns only when the application quits. A quit that did not wait for the recording would
    // end the loop with no notice counted below.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!parts.flow->active());
    // Checked at once, with no further waiting: the notice has to have come before the loop ended.
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    QVERIFY(QFileInfo(notes[0][1].toString()).size() > 0);
}

void RecordFlowTest::quit_during_a_failing_recording_still_ends() {
    // An FFmpeg that has stopped answering: it ignores "q" and the termination request alike.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile script(bin.filePath(QStringLiteral("ffmpeg")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // An ignored signal stays ignored across `exec`, so the sleep that replaces the shell does not
    // react to TERM either, and it never reads its input. It is called by full path because PATH
    // will hold nothing but this folder.
    script.write("#!/bin/sh\ntrap '' TERM\nexec /bin/sleep 60\n");
    // Has to be closed before it is run: Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Replaced rather than extended, so that the real FFmpeg cannot be found. The old value comes
    // back once the flow is active and the script has been picked up.
    qputenv("PATH", QFile::encodeName(bin.path()));
    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    // Taken before the recording starts, to be compared by name at the end; files from earlier
    // tests are in both lists.
    const QStringList before = QDir(recordings_dir()).entryList(QDir::Files);
    app.toggle_record();
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    QVERIFY(QTest::qWaitForWindowExposed(selector()));
    drag(selector(), QPoint(50, 50), QPoint(329, 249));
    QVERIFY(eventually([&] { return parts.flow->active(); }));
    qputenv("PATH", path);
    QTimer::singleShot(0, &app, &VexmiraApp::quit);
    // The script would sleep for a minute and cannot be asked to stop, so this returns in good
    // time only if quitting does not depend on its answer.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!parts.flow->active());
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][0].toString(), QString("Recording failed"));
    QCOMPARE(notes[0][2].toBool(), true);
    QCOMPARE(frame_bars_shown(), 0);
    // What the failed recording wrote is gone.
    QCOMPARE(QDir(recordings_dir()).entryList(QDir::Files), before);
}

void RecordFlowTest::no_ffmpeg_leaves_the_tray_idle() {
    const QByteArray path = qgetenv("PATH");
    // Set before the controller is built, so no part of it can find FFmpeg, whenever it looks.
    qputenv("PATH", "/nonexistent");
    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.toggle_record();
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    drag(selector(), QPoint(10, 10), QPoint(200, 200));
    QVERIFY(eventually([&] { return !notes.isEmpty(); }));
    qputenv("PATH", path);
    QCOMPARE(notes[0][0].toString(), QString("Recording failed"));
    QCOMPARE(notes[0][1].toString(), QString("FFmpeg not found"));
    QCOMPARE(notes[0][2].toBool(), true);
    QCOMPARE(frame_bars_shown(), 0);
    QVERIFY(!parts.flow->active());
    QCOMPARE(parts.record_entry->text(), QString("Record region"));
    // The overlay may close a little after the notice, so this check waits for it.
    QTRY_VERIFY(!selector());
}

void RecordFlowTest::refused_while_an_application_modal_dialog_is_open() {
    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    QMessageBox box(QMessageBox::Information, "Vexmira", "Open dialog");
    box.setWindowModality(Qt::ApplicationModal);
    // Shown without exec(), which would block the test here; the modality set above still makes it
    // the active modal widget.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTRY_COMPARE(QApplication::activeModalWidget(), &box);
    app.toggle_record();
    // No waiting: the refusal must be reported before toggle_record returns.
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][1].toString(), QString("Close the open Vexmira dialog before starting a recording."));
    QCOMPARE(notes[0][2].toBool(), true);
    // An overlay opens with a delay, so its absence proves something only after some time has
    // passed.
    QTest::qWait(400);
    QVERIFY(!selector());
    QVERIFY(box.isVisible());
}

void RecordFlowTest::a_second_region_while_recording_is_refused() {
    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    QSignalSpy changes(parts.flow, &RecordFlow::recording_changed);
    const QStringList before = QDir(recordings_dir()).entryList(QDir::Files);
    app.toggle_record();
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    QVERIFY(QTest::qWaitForWindowExposed(selector()));
    drag(selector(), QPoint(60, 60), QPoint(299, 219));
    QVERIFY(eventually([&] { return parts.flow->active(); }));

    // A second region for recording arrives while the first recording runs.
    auto *selection = app.findChild<RegionSelection *>();
    QVERIFY(selection);
    SelectedRegion second;
    second.purpose = RegionPurpose::Recording;
    second.virt = QRect(0, 0, 1920, 1080);
    second.rect = QRect(400, 400, 200, 100);
    emit selection->selected(second);
    // Leaves time for a wrong second start to show itself as more bars, a notice or another change
    // signal.
    QTest::qWait(500);
    QVERIFY(parts.flow->active());
    QCOMPARE(frame_bars_shown(), 4);
    QCOMPARE(notes.count(), 0);
    QCOMPARE(changes.count(), 1); // only the start
    QCOMPARE(parts.record_entry->text(), QString("Stop recording"));

    // With the wait above, the first recording gets at least 1.2 seconds before it is stopped.
    QTest::qWait(700);
    app.toggle_record();
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 20000));
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    QVERIFY(QFileInfo(notes[0][1].toString()).size() > 0);
    // Exactly one more file than before: the refused region must not have left one, not even
    // empty.
    QCOMPARE(QDir(recordings_dir()).entryList(QDir::Files).size(), before.size() + 1); // one recording
}

void RecordFlowTest::a_recording_in_the_second_of_another_keeps_both() {
    // Earlier recordings under the names of this second and the next ones.
    QDir().mkpath(recordings_dir());
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // Fifteen names, one for each second from now on, so the recording meets a taken name however
    // long the overlay and the drag take, up to that limit. Started at 12:00:00, they run from
    // 12-00-00 to 12-00-14.
    for (int s = 0; s < 15; ++s) {
        const QString path = QDir(recordings_dir())
                                 .filePath(QStringLiteral("vexmira_%1.mp4")
                                               .arg(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier recording");
        earlier << path;
    }
    // Makes sure that the names written here have the form stamp() produces; otherwise nothing
    // would collide and the test would prove little. The second name is accepted too, as the clock
    // may have moved on while the files were written.
    QVERIFY(QFileInfo(earlier.first()).fileName() == QStringLiteral("vexmira_") + stamp() + QStringLiteral(".mp4") ||
            QFileInfo(earlier.at(1)).fileName() == QStringLiteral("vexmira_") + stamp() + QStringLiteral(".mp4"));

    VexmiraApp app(qApp);
    const Parts parts(app);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.toggle_record();
    QVERIFY(eventually([&] { return selector() != nullptr; }));
    QVERIFY(QTest::qWaitForWindowExposed(selector()));
    drag(selector(), QPoint(60, 60), QPoint(299, 219));
    QVERIFY(eventually([&] { return parts.flow->active(); }));
    QTest::qWait(1200);
    app.toggle_record();
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 20000));
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    const QString saved = notes[0][1].toString();
    // The plain name is taken, so the new file gets `_2` before its ending.
    QVERIFY2(saved.endsWith(QLatin1String("_2.mp4")), qPrintable(saved));
    QVERIFY(QFileInfo(saved).size() > 0);
    // The earlier files must be unchanged in content, not merely present. Each is removed after
    // its check, so that it does not stand in the way of later recordings.
    for (const QString &path : std::as_const(earlier)) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("an earlier recording"));
        file.remove();
    }
}

QTEST_MAIN(RecordFlowTest)
#include "record_flow_test.moc"
