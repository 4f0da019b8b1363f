#pragma once

#include "capture/desktop_grabber.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QString>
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
// user can read it, others into the user's pictures.
class PortalGrabber : public DesktopGrabber {
    Q_OBJECT
public:
    // `timeout_ms` bounds the wait for the portal's answer.
    explicit PortalGrabber(const QDBusConnection &bus, int timeout_ms = 10000, QObject *parent = nullptr);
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

    QDBusConnection bus;
    int timeout_ms;
    // The grab under way: its answer and the portal request.
    std::optional<Done> pending;
    QPointer<PortalRequest> request;
    // Whether the portal is there, once known; the checks waiting for it.
    std::optional<bool> available;
    bool probing = false;
    QList<std::function<void(bool)>> checks;
};

} // namespace vexmira
