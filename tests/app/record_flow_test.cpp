// The recording flow through the controller, on a real X display with the real FFmpeg.
#include "core/version.h"
#include "app/vexmira_app.h"
#include "capture/recording_frame.h"
#include "capture/region_selector.h"
#include "flow_helpers.h"
#include "recording/recorder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace vexmira;
using vexmira::test::drag;
using vexmira::test::eventually;

class RecordFlowTest : public QObject {
    Q_OBJECT
private slots:
    void record_then_stop_saves_the_file();
    void quit_during_a_recording_waits_for_the_file();
    void no_ffmpeg_leaves_the_tray_idle();
    void refused_while_an_application_modal_dialog_is_open();
};

void RecordFlowTest::record_then_stop_saves_the_file() {
    VexmiraApp app(qApp);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.handle_command("record");
    QVERIFY(eventually([&] { return app.current_selector() != nullptr; }));
    RegionSelector *sel = app.current_selector();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    QCOMPARE(sel->label_rect().isEmpty(), false);

    drag(sel, QPoint(100, 120), QPoint(420, 360));
    QVERIFY(eventually([&] { return app.current_recorder()->active(); }));
    QVERIFY(app.current_frame());
    QCOMPARE(app.record_action()->text(), QString("Stop recording"));
    QVERIFY(app.tray_icon()->toolTip().endsWith(": recording — click to stop"));

    QTest::qWait(1200);
    // A second "record" stops it; the look stays on recording until the file is written.
    app.handle_command("record");
    QVERIFY(app.current_frame());
    QCOMPARE(app.record_action()->text(), QString("Stop recording"));
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 20000));
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    const QString path = notes[0][1].toString();
    QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(app.recordings_dir()).absolutePath());
    QVERIFY(QFileInfo(path).fileName().startsWith("vexmira_"));
    QVERIFY(!app.current_frame());
    QCOMPARE(app.record_action()->text(), QString("Record region"));
    QCOMPARE(app.tray_icon()->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
}

void RecordFlowTest::quit_during_a_recording_waits_for_the_file() {
    VexmiraApp app(qApp);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.toggle_record();
    QVERIFY(eventually([&] { return app.current_selector() != nullptr; }));
    QVERIFY(QTest::qWaitForWindowExposed(app.current_selector()));
    drag(app.current_selector(), QPoint(50, 50), QPoint(329, 249));
    QVERIFY(eventually([&] { return app.current_recorder()->active(); }));
    QTest::qWait(1500);
    // Quit from inside the real event loop: the loop must end only after the recording was saved
    // and its balloon requested.
    QTimer::singleShot(0, &app, &VexmiraApp::quit);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!app.current_recorder()->active());
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][0].toString(), QString("Recording saved"));
    QVERIFY(QFileInfo(notes[0][1].toString()).size() > 0);
}

void RecordFlowTest::no_ffmpeg_leaves_the_tray_idle() {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    VexmiraApp app(qApp);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    app.toggle_record();
    QVERIFY(eventually([&] { return app.current_selector() != nullptr; }));
    drag(app.current_selector(), QPoint(10, 10), QPoint(200, 200));
    QVERIFY(eventually([&] { return !notes.isEmpty(); }));
    qputenv("PATH", path);
    QCOMPARE(notes[0][0].toString(), QString("Recording failed"));
    QCOMPARE(notes[0][1].toString(), QString("FFmpeg not found"));
    QCOMPARE(notes[0][2].toBool(), true);
    QVERIFY(!app.current_frame());
    QVERIFY(!app.current_recorder()->active());
    QCOMPARE(app.record_action()->text(), QString("Record region"));
    QTRY_VERIFY(!app.current_selector());
}

void RecordFlowTest::refused_while_an_application_modal_dialog_is_open() {
    VexmiraApp app(qApp);
    QSignalSpy notes(&app, &VexmiraApp::notified);
    QMessageBox box(QMessageBox::Information, "Vexmira", "Open dialog");
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTRY_COMPARE(QApplication::activeModalWidget(), &box);
    app.toggle_record();
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][1].toString(), QString("Close the open Vexmira dialog before starting a recording."));
    QCOMPARE(notes[0][2].toBool(), true);
    QTest::qWait(400);
    QVERIFY(!app.current_selector());
    QVERIFY(box.isVisible());
}

QTEST_MAIN(RecordFlowTest)
#include "record_flow_test.moc"
