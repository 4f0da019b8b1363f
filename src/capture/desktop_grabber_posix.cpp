/*
 * Picks the grabber by session type: a PortalGrabber on the session bus with a ten-second wait
 * under Wayland, a ScreenGrabber otherwise. Settling goes to portal_pictures either way.
 */
#include "capture/desktop_grabber.h"
#include "capture/portal_grabber.h"
#include "capture/portal_pictures.h"

namespace vexmira {

std::unique_ptr<DesktopGrabber> make_desktop_grabber(bool wayland) {
    if (wayland)
        return std::make_unique<PortalGrabber>(QDBusConnection::sessionBus(), 10000, nullptr,
                                               portal_pictures::default_record());
    return std::make_unique<ScreenGrabber>();
}

bool settle_desktop_grabs(int max_ms) {
    return portal_pictures::settle(max_ms);
}

} // namespace vexmira
