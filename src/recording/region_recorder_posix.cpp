/*
 * Chooses by the flag alone; the Wayland recorder is also handed the session bus connection that
 * its portal calls go through.
 */
#include "recording/recorder.h"
#include "recording/screencast_recorder.h"

namespace vexmira {

std::unique_ptr<RegionRecorder> make_region_recorder(bool wayland) {
    if (wayland)
        return std::make_unique<ScreencastRecorder>(QDBusConnection::sessionBus());
    return std::make_unique<Recorder>();
}

} // namespace vexmira
