#pragma once

#include "capture/desktop_grabber.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace vexmira {

class PortalRequest;

// The still picture through the desktop portal's Screenshot interface on the session bus, without
// asking the user (Wayland). The portal answers on a request object whose path the call's handle token
// predicts; the answer is subscribed to before the call, since the portal may answer before the call
// returns. The picture file the portal leaves is removed once read: some back-ends write it where every
// user can read it, others into the user's pictures. A grab given up for want of an answer still
// listens for it and removes the picture it names, and so does the program after the grabber is gone
// (portal_pictures).
class PortalGrabber : public DesktopGrabber {
    Q_OBJECT
public:
    // `timeout_ms` bounds the wait for the portal's answer. `record` is the private record of the
    // portal's pictures (portal_pictures; none when empty): what a run before left behind is removed
    // here.
    explicit PortalGrabber(const QDBusConnection &bus, int timeout_ms = 10000, QObject *parent = nullptr,
                           const QString &record = {});
    ~PortalGrabber() override;

    void grab(Done done) override;
    // True when the bus offers the Screenshot portal (asked once, then remembered).
    void check(std::function<void(bool)> answer) override;
    std::optional<bool> known_available() const override;
    bool overlay_per_screen() const override { return true; }

private:
    void _response(uint response, const QVariantMap &results);
    void _finish(const GrabResult &result);
    void _fail(const QString &message);
    void _answer_checks(bool available);
    // The grab no longer waits for `request`, which goes on listening for its late answer.
    void _abandon();

    QDBusConnection bus;
    int timeout_ms;
    // The grab under way: its answer and the portal request.
    std::optional<Done> pending;
    QPointer<PortalRequest> request;
    QTimer give_up;
    QString record;
    // Requests given up on whose answers are still listened for.
    QList<QPointer<PortalRequest>> abandoned;
    // Whether the portal is there, once known; the checks waiting for it.
    std::optional<bool> available;
    bool probing = false;
    QList<std::function<void(bool)>> checks;
};

} // namespace vexmira
