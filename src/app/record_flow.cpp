/*
 * Carries a recording from the region request through to the closing message. A selected region
 * starts the recorder, and the recorder's finished or failed signal takes the frame down and
 * reports the result. The recorder alone holds the running state.
 */
#include "app/record_flow.h"

#include "app/region_selection.h"
#include "app/stamp.h"
#include "capture/desktop_grab.h"
#include "capture/recording_frame.h"
#include "recording/region_recorder.h"
#include "recording/recording_file.h"

namespace vexmira {

// The recorder must not be null: it is connected here and later used unchecked.
RecordFlow::RecordFlow(RegionSelection &selection_, QString videos_dir_, std::unique_ptr<RegionRecorder> recorder_,
                       QObject *parent)
    : QObject(parent), selection(selection_), videos_dir(std::move(videos_dir_)), recorder(std::move(recorder_)) {
    connect(recorder.get(), &RegionRecorder::finished, this, &RecordFlow::_saved);
    connect(recorder.get(), &RegionRecorder::failed, this, &RecordFlow::_failed);
    connect(&selection, &RegionSelection::selected, this, [this](const SelectedRegion &region) {
        // The selection serves other purposes too, and their regions are ignored here.
        if (region.purpose == RegionPurpose::Recording)
            _selected(region);
    });
}

RecordFlow::~RecordFlow() = default;

bool RecordFlow::active() const {
    return recorder->active();
}

void RecordFlow::start() {
    // Nothing is recorded yet; a cancelled selection never reaches _selected.
    selection.request({RegionPurpose::Recording, nullptr});
}

void RecordFlow::stop() {
    recorder->stop();
}

void RecordFlow::_selected(const SelectedRegion &region) {
    if (recorder->active())
        return; // one recording at a time: the running one goes on
    // The region is relative to the virtual desktop: x 100 with a desktop left edge of -1920
    // becomes -1820.
    const QRect global = region.rect.translated(region.virt.topLeft());
    const QRect px = native_rect(global, region.canvas.devicePixelRatio());
    // The recorder writes over a file of the given name: a recording never gets the name of another.
    const QString path = free_recording_path(videos_dir, stamp());
    if (!recorder->record(global, px, path))
        return; // the recorder has already reported the failure
    frame = std::make_unique<RecordingFrame>(global);
    emit recording_changed(true);
}

void RecordFlow::_reset() {
    // A recording that failed to start has no frame, yet the false signal still goes out.
    if (frame) {
        frame->close();
        frame.reset();
    }
    emit recording_changed(false);
}

void RecordFlow::_saved(const QString &path) {
    // Listeners get recording_changed(false) first, then the notice, and ended last.
    _reset();
    emit notice(QStringLiteral("Recording saved"), path, false);
    emit ended();
}

void RecordFlow::_failed(const QString &msg) {
    _reset();
    emit notice(QStringLiteral("Recording failed"), msg, true);
    emit ended();
}

} // namespace vexmira
