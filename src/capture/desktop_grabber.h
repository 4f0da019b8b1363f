#pragma once

#include "capture/desktop_grab.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vexmira {

// What a grab gives: the snapshot, or the balloon that says why there is none.
struct GrabResult {
    std::optional<DesktopSnapshot> snapshot;
    QString title;
    QString message;
};

// The balloon of a session that offers no way to capture the screen.
inline constexpr char SESSION_WARNING_TITLE[] = "X11 session required";
inline constexpr char SESSION_WARNING_MESSAGE[] =
    "Vexmira can't capture the screen in a Wayland session. Log in with an Xorg/X11 session. See User "
    "Manual, section 8.";

// The way this session takes the still picture of the whole virtual desktop. One is chosen at start
// (`make_desktop_grabber`); whoever asks for a picture does not know which.
class DesktopGrabber : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const GrabResult &)>;

    explicit DesktopGrabber(QObject *parent = nullptr) : QObject(parent) {}

    // Takes the picture; `done` runs exactly once, at once or later from the event loop. A grab asked
    // for while another one is under way fails at once.
    virtual void grab(Done done) = 0;
    // Whether the session lets this way capture at all; `answer` runs once, at once or later.
    virtual void check(std::function<void(bool)> answer) { answer(true); }
    // The same, when it is known already; absent while it is being found out.
    virtual std::optional<bool> known_available() const { return true; }
    // True when the overlay is shown as one window per screen (each full screen on its own output)
    // rather than as one window over the whole virtual desktop.
    virtual bool overlay_per_screen() const { return false; }
};

// The toolkit's grab of every screen, at once (X11, Windows).
class ScreenGrabber : public DesktopGrabber {
    Q_OBJECT
public:
    using DesktopGrabber::DesktopGrabber;
    void grab(Done done) override;
};

// The way of this session: under Wayland (`wayland`) the desktop portal, otherwise the toolkit's grab.
std::unique_ptr<DesktopGrabber> make_desktop_grabber(bool wayland);

// Once every grabber is gone (the program ends): waits, running the event loop, up to `max_ms` for
// the grabs still under way outside the program (the desktop portal's), so that what they leave is
// cleaned up. True when nothing is left under way.
bool settle_desktop_grabs(int max_ms);

// The snapshot made of one picture of the whole virtual desktop `virt` (as a desktop portal gives it):
// its device pixel ratio is the picture's width over `virt`'s, and a picture whose height does not
// match that ratio is scaled to `virt`'s shape.
DesktopSnapshot snapshot_from_picture(const QImage &picture, const QRect &virt);

// `picture` as a screen shows it: without transparency, over black (a portal's picture may carry the
// compositor's alpha, which the screen does not show).
QImage opaque_picture(const QImage &picture);

// Where each screen (logical geometry, in `screens`) lies in a snapshot of `virt` at ratio `dpr`, in
// picture pixels, rounded like every other rectangle cut from a snapshot.
QList<QRect> screen_rects_in_picture(const QList<QRect> &screens, const QRect &virt, qreal dpr);

} // namespace vexmira
