// The video viewer playing a real recording (made by the recorder from an animated window under Xvfb)
// through Qt Multimedia and GStreamer.

#include "core/version.h"
#include "recording/recorder.h"
#include "recording/video_viewer.h"

#include <QApplication>
#include <QAudioOutput>
#include <QBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoWidget>

using namespace vexmira;

namespace {

// Playback reports arrive late on a busy machine: every wait is for the event, with room for that.
constexpr int EVENT_WAIT_MS = 60000;

// A bright picture with a ball that moves, so the recording has something to show.
class Animation : public QWidget {
public:
    // Without a frame and without the window manager, the window lands exactly where move() puts
    // it and no title bar covers it, so a region given by its position and size() holds this
    // picture alone.
    Animation() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setFixedSize(640, 360);
        // The count rises with every timer event, while update() merely asks for a repaint and
        // several requests can merge into one, so the caption may skip numbers on a busy machine.
        connect(&timer, &QTimer::timeout, this, [this] {
            ++tick;
            update();
        });
        // About 30 ticks a second. They arrive while an event loop runs, so a blocking wait would
        // freeze the picture.
        timer.start(33);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(0x29, 0xb6, 0xf6));
        sky.setColorAt(1, QColor(0x1a, 0x23, 0x7e));
        p.fillRect(rect(), sky);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 200, 0));
        p.setPen(Qt::NoPen);
        // The centre moves 8 pixels per tick between x = 40 and x = 592: tick 69 gives 40 + 552 =
        // 592, and tick 70 gives 40 + 560 % 560 = 40 again. With a radius of 30 the ball stays
        // inside the 640 pixels.
        p.drawEllipse(QPoint(40 + (tick * 8) % (width() - 80), height() / 2), 30, 30);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        // The caption starts 20 pixels from the top, clear of the ball, which covers y = 150 to
        // 210.
        p.drawText(rect().adjusted(0, 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Vexmira test recording — frame %1").arg(tick));
    }

private:
    QTimer timer;
    int tick = 0;
};

} // namespace

// Tests of the viewer window against one recording, made once in initTestCase() and then shared.
// Most tests get their own viewer from open(), read its player and controls directly, and leave
// the window to cleanup().
class VideoViewerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString recording;
    // Becomes null by itself when the viewer is deleted on close, so cleanup() never deletes it
    // twice and back_closes_and_frees() can watch it go.
    QPointer<VexmiraVideoViewer> viewer;

    // The viewer has no parent and showing it starts playback. Call this once per test: a second
    // call would overwrite the pointer that cleanup() uses to delete the first window.
    VexmiraVideoViewer *open(const QString &file) {
        viewer = new VexmiraVideoViewer(file);
        viewer->show();
        return viewer;
    }

private slots:
    // Qt Test runs none of the tests when this fails, so they can rely on the recording being
    // there.
    void initTestCase() {
        QVERIFY(dir.isValid());
        recording = dir.filePath(QStringLiteral("vexmira_2026-12-15_12-00-00.mp4"));
        Animation animation;
        animation.move(100, 100);
        animation.show();
        // Recording before the window is on the screen would capture whatever lies beneath it.
        QVERIFY(QTest::qWaitForWindowExposed(&animation));
        Recorder recorder;
        QSignalSpy finished(&recorder, &Recorder::finished);
        QVERIFY(recorder.start(QRect(QPoint(100, 100), animation.size()), recording));
        // qWait() keeps the event loop going, so the animation moves meanwhile. Three seconds
        // leave room for FFmpeg's start and still give more than the 1500 ms that later tests ask
        // for.
        QTest::qWait(3000);
        recorder.stop();
        // The recorder works on after stop(), so both it and the animation must stay in scope
        // until the file is complete.
        QVERIFY(finished.wait(10000));
    }

    // Runs after each test, failed ones too. Deleting a null pointer does nothing, which covers
    // window_parts() and a viewer that has already closed itself.
    void cleanup() { delete viewer; }

    // Checks the window as built. It is never shown here, so nothing has started playback and the
    // starting values can be compared without waiting.
    void window_parts() {
        VexmiraVideoViewer window(recording);
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("Vexmira " VEXMIRA_VERSION " — File Viewer — vexmira_2026-12-15_12-00-00.mp4"));
        QCOMPARE(window.size(), QSize(1100, 720));
        QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window.name_label->text(), QStringLiteral("vexmira_2026-12-15_12-00-00.mp4"));
        QCOMPARE(window.name_label->styleSheet(), QStringLiteral("font-size: 15px; font-weight: 700;"));

        // Top to bottom: name, video (all extra height), controls.
        auto *column = qobject_cast<QVBoxLayout *>(window.layout());
        QVERIFY(column);
        QCOMPARE(column->count(), 3);
        QCOMPARE(column->itemAt(0)->widget(), window.name_label);
        QCOMPARE(column->itemAt(1)->widget(), window.video);
        QCOMPARE(column->stretch(1), 1);
        auto *row = qobject_cast<QHBoxLayout *>(column->itemAt(2)->layout());
        QVERIFY(row);
        // Left to right: back, play, position (all extra width), "Volume", volume.
        QCOMPARE(row->count(), 5);
        QCOMPARE(row->itemAt(0)->widget(), window.back_button);
        QCOMPARE(window.back_button->text(), QStringLiteral("← Back to File Manager"));
        QCOMPARE(row->itemAt(1)->widget(), window.play_button);
        QCOMPARE(window.play_button->text(), QStringLiteral("Play"));
        QCOMPARE(row->itemAt(2)->widget(), window.position);
        QCOMPARE(row->stretch(2), 1);
        QCOMPARE(window.position->orientation(), Qt::Horizontal);
        auto *label = qobject_cast<QLabel *>(row->itemAt(3)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Volume"));
        QCOMPARE(row->itemAt(4)->widget(), window.volume);
        QCOMPARE(window.volume->orientation(), Qt::Horizontal);
        QCOMPARE(window.volume->minimum(), 0);
        QCOMPARE(window.volume->maximum(), 100);
        QCOMPARE(window.volume->value(), 70);
        QCOMPARE(window.volume->maximumWidth(), 150);
        // The slider's 0 to 100 maps linearly to the output's 0.0 to 1.0, so 70 becomes 0.7.
        QCOMPARE(window.audio->volume(), 0.7f);
        QCOMPARE(window.player->audioOutput(), window.audio);
        QCOMPARE(window.player->source(), QUrl::fromLocalFile(recording));
        QCOMPARE(window.player->playbackState(), QMediaPlayer::StoppedState); // not shown yet
        // This window lives on the stack; with the attribute left on, closing it would delete an
        // object that was not made with new.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void plays_to_the_end() {
        open(recording);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->playbackState(), QMediaPlayer::PlayingState, EVENT_WAIT_MS);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Pause"));
        // The range is in milliseconds and is filled in once the player knows the duration, hence
        // the wait. After that the maximum must equal the duration exactly.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->position->maximum() > 1500, EVENT_WAIT_MS);
        QCOMPARE(viewer->position->maximum(), int(viewer->player->duration()));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->position->value() > 300, EVENT_WAIT_MS);
        // A screenshot of the whole screen is taken just when the variable names a folder. Its
        // outcome does not affect the test.
        const QString shots = qEnvironmentVariable("VEXMIRA_SHOT_DIR");
        if (!shots.isEmpty())
            QProcess::execute(QStringLiteral("import"),
                              {"-window", "root", QDir(shots).filePath(QStringLiteral("video-viewer.png"))});
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->mediaStatus(), QMediaPlayer::EndOfMedia, EVENT_WAIT_MS);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Play"));
        QVERIFY(viewer->isVisible());
    }

    void play_button_toggles() {
        open(recording);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->playbackState(), QMediaPlayer::PlayingState, EVENT_WAIT_MS);
        QTest::mouseClick(viewer->play_button, Qt::LeftButton);
        QCOMPARE(viewer->player->playbackState(), QMediaPlayer::PausedState);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Play"));
        QTest::mouseClick(viewer->play_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->playbackState(), QMediaPlayer::PlayingState, EVENT_WAIT_MS);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Pause"));

        // Every show starts playback again.
        QTest::mouseClick(viewer->play_button, Qt::LeftButton);
        // Playback was paused by the click before, so the playing state seen after show() can come
        // from the show alone.
        viewer->hide();
        viewer->show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->playbackState(), QMediaPlayer::PlayingState, EVENT_WAIT_MS);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Pause"));
    }

    void slider_seeks() {
        open(recording);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->position->maximum() > 1500, EVENT_WAIT_MS);
        // Playback left running would carry the position past 1000 before the comparisons below.
        QTest::mouseClick(viewer->play_button, Qt::LeftButton); // pause
        // A drag by hand: the slider is held down while it moves.
        viewer->position->setSliderDown(true);
        // A slider emits sliderMoved while it is held down; setValue() alone would not act like a
        // user's drag.
        viewer->position->setSliderPosition(1000);
        viewer->position->setSliderDown(false);
        // A seek need not land on the exact millisecond, so 901 to 1099 is accepted, first for the
        // player and then for the slider that follows it.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(viewer->player->position() - 1000) < 100, EVENT_WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(viewer->position->value() - 1000) < 100, EVENT_WAIT_MS);
    }

    // The volume changes within setValue(), so it is compared at once, at both ends of the range
    // and at 35, which gives 0.35.
    void volume_slider() {
        open(recording);
        QCOMPARE(viewer->volume->value(), 70);
        QCOMPARE(viewer->audio->volume(), 0.7f);
        viewer->volume->setValue(0);
        QCOMPARE(viewer->audio->volume(), 0.0f);
        viewer->volume->setValue(35);
        QCOMPARE(viewer->audio->volume(), 0.35f);
        viewer->volume->setValue(100);
        QCOMPARE(viewer->audio->volume(), 1.0f);
    }

    void back_closes_and_frees() {
        open(recording);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->player->playbackState(), QMediaPlayer::PlayingState, EVENT_WAIT_MS);
        // The spy starts once playback is running, so its entries come from the closing. It keeps
        // them after the player is gone, which lets the last state be read at the end.
        QSignalSpy states(viewer->player, &QMediaPlayer::playbackStateChanged);
        QTest::mouseClick(viewer->back_button, Qt::LeftButton);
        QVERIFY(viewer && !viewer->isVisible()); // hidden at once, deleted from the event loop
        QTRY_VERIFY_WITH_TIMEOUT(viewer.isNull(), EVENT_WAIT_MS);
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.last().at(0).value<QMediaPlayer::PlaybackState>(), QMediaPlayer::StoppedState);
    }

    // A file of plain letters has no MP4 structure. The player must report an error while the
    // window stays open, idle and without a message box.
    void unplayable_file() {
        const QString bad = dir.filePath(QStringLiteral("broken.mp4"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        open(bad);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->player->error() != QMediaPlayer::NoError, EVENT_WAIT_MS);
        // Leaves time for a late reaction to the error, such as a dialog or the window closing, to
        // show itself before the checks.
        QTest::qWait(300);
        QVERIFY(viewer);
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->position->value(), 0);
        QCOMPARE(viewer->play_button->text(), QStringLiteral("Play"));
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(VideoViewerTest)
#include "video_viewer_test.moc"
