/*
 * The same recorder serves every session here, so the flag is left unnamed.
 */
#include "recording/recorder.h"

namespace vexmira {

std::unique_ptr<RegionRecorder> make_region_recorder(bool) {
    return std::make_unique<Recorder>();
}

} // namespace vexmira
