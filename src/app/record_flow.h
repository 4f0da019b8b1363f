#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vexmira {

class RecordingFrame;
class RegionRecorder;
class RegionSelection;
struct SelectedRegion;

// The road of a screen recording: a region of the desktop, the session's recorder recording it behind
// a red frame, and the saved file. The look of the tray follows `recording_changed`.
class RecordFlow : public QObject {
    Q_OBJECT
public:
    // Recordings are saved in `videos_dir` by `recorder`.
    RecordFlow(RegionSelection &selection, QString videos_dir, std::unique_ptr<RegionRecorder> recorder,
               QObject *parent = nullptr);
    ~RecordFlow() override;

    // True from a successful start until the recorder has reported the end.
    bool active() const;
    // Asks for a region to record.
    void start();
    // Asks the recorder to stop; the end arrives later as `ended`.
    void stop();

signals:
    // True once recording runs; false once it has ended (saved or failed).
    void recording_changed(bool recording);
    // The recording has ended and its message was sent.
    void ended();
    void notice(const QString &title, const QString &message, bool error);

private:
    void _selected(const SelectedRegion &region);
    void _reset();
    void _saved(const QString &path);
    void _failed(const QString &msg);

    RegionSelection &selection;
    QString videos_dir;
    std::unique_ptr<RegionRecorder> recorder;
    std::unique_ptr<RecordingFrame> frame;
};

} // namespace vexmira
