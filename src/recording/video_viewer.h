#pragma once

#include <QString>
#include <QWidget>

class QAudioOutput;
class QCloseEvent;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QShowEvent;
class QSlider;
class QVideoWidget;

namespace vexmira {

// A small window that plays one local video file: play/pause, a position slider and a volume slider.
// It starts playing whenever it is shown and deletes itself when closed.
class VexmiraVideoViewer : public QWidget {
    Q_OBJECT
public:
    explicit VexmiraVideoViewer(const QString &path, QWidget *parent = nullptr);

    // The parts of the window (read by tests).
    QString path;
    QLabel *name_label = nullptr;
    QVideoWidget *video = nullptr;
    QPushButton *back_button = nullptr;
    QPushButton *play_button = nullptr;
    QSlider *position = nullptr;
    QSlider *volume = nullptr;
    QAudioOutput *audio = nullptr;
    QMediaPlayer *player = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _toggle();
    void _update_button();
};

} // namespace vexmira
