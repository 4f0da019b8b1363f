/*
 * Connects a media player to a video surface, a play button and two sliders. The player holds the
 * state: the button asks it to play or pause, and its signals set the button's text and move the
 * position slider. Showing the window starts playback and closing it stops playback. The widgets,
 * the player and its audio output are children of the window and are deleted with it.
 */
#include "recording/video_viewer.h"

#include "core/app_info.h"
#include "look/icons.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace vexmira {

VexmiraVideoViewer::VexmiraVideoViewer(const QString &path_, QWidget *parent) : QWidget(parent), path(path_) {
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(APP_NAME + QStringLiteral(" ") + APP_VERSION + QStringLiteral(" — File Viewer — ") + name);
    setWindowIcon(make_icon());
    resize(1100, 720);

    name_label = new QLabel(name, this);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));

    video = new QVideoWidget(this);

    back_button = new QPushButton(QStringLiteral("← Back to File Manager"), this);
    play_button = new QPushButton(QStringLiteral("Play"), this);
    position = new QSlider(Qt::Horizontal, this);
    // An empty range keeps the slider at 0 until durationChanged brings the length in
    // milliseconds.
    position->setRange(0, 0);
    volume = new QSlider(Qt::Horizontal, this);
    volume->setRange(0, 100);
    volume->setValue(70);
    volume->setMaximumWidth(150);

    auto *controls = new QHBoxLayout;
    controls->addWidget(back_button);
    controls->addWidget(play_button);
    controls->addWidget(position, 1);
    controls->addWidget(new QLabel(QStringLiteral("Volume"), this));
    controls->addWidget(volume);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name_label);
    layout->addWidget(video, 1);
    layout->addLayout(controls);

    audio = new QAudioOutput(this);
    // The same level as the slider's 70, set by hand because the slider got its value before
    // valueChanged was connected.
    audio->setVolume(0.7f);
    player = new QMediaPlayer(this);
    player->setAudioOutput(audio);
    player->setVideoOutput(video);

    connect(back_button, &QPushButton::clicked, this, &QWidget::close);
    connect(play_button, &QPushButton::clicked, this, &VexmiraVideoViewer::_toggle);
    // sliderMoved comes only from the user's dragging. With valueChanged, each position the player
    // reports would be sent back to it as a seek.
    connect(position, &QSlider::sliderMoved, player, &QMediaPlayer::setPosition);
    connect(volume, &QSlider::valueChanged, audio,
            [this](int value) { audio->setVolume(float(value) / 100.0f); });
    // The slider counts in int, which holds about 24 days of milliseconds.
    connect(player, &QMediaPlayer::positionChanged, position,
            [this](qint64 ms) { position->setValue(int(ms)); });
    connect(player, &QMediaPlayer::durationChanged, position,
            [this](qint64 ms) { position->setMaximum(int(ms)); });
    connect(player, &QMediaPlayer::playbackStateChanged, this, &VexmiraVideoViewer::_update_button);
    // A file that cannot be played leaves the player "playing" nothing; stopping it puts the button
    // back to "Play". No message: the empty picture says enough.
    connect(player, &QMediaPlayer::errorOccurred, player, &QMediaPlayer::stop);

    // canonicalFilePath is empty for a file that does not exist, and the absolute path is used
    // then, so the player still gets a full path and reports the error itself.
    player->setSource(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath().isEmpty()
                                              ? QFileInfo(path).absoluteFilePath()
                                              : QFileInfo(path).canonicalFilePath()));
}

void VexmiraVideoViewer::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    player->play();
}

void VexmiraVideoViewer::closeEvent(QCloseEvent *event) {
    // Stopped before the base class accepts the close, after which the window is deleted, so the
    // sound does not outlast the picture.
    player->stop();
    QWidget::closeEvent(event);
}

void VexmiraVideoViewer::_toggle() {
    // Paused and stopped share the other branch. The text is not touched here: it follows from
    // playbackStateChanged.
    if (player->playbackState() == QMediaPlayer::PlayingState)
        player->pause();
    else
        player->play();
}

void VexmiraVideoViewer::_update_button() {
    // Read from the player rather than from the last click, so a video that ends or fails by
    // itself also brings back "Play".
    play_button->setText(player->playbackState() == QMediaPlayer::PlayingState ? QStringLiteral("Pause")
                                                                               : QStringLiteral("Play"));
}

} // namespace vexmira
