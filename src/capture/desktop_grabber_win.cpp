/*
 * Makes a ScreenGrabber whatever the flag says; settling reports success at once.
 */
#include "capture/desktop_grabber.h"

namespace vexmira {

std::unique_ptr<DesktopGrabber> make_desktop_grabber(bool) {
    return std::make_unique<ScreenGrabber>();
}

bool settle_desktop_grabs(int) {
    return true;
}

} // namespace vexmira
