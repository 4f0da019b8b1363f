#include "capture/desktop_grabber.h"
#include "capture/portal_grabber.h"

namespace vexmira {

std::unique_ptr<DesktopGrabber> make_desktop_grabber(bool wayland) {
    if (wayland)
        return std::make_unique<PortalGrabber>(QDBusConnection::sessionBus());
    return std::make_unique<ScreenGrabber>();
}

} // namespace vexmira
