#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace vexmira {

// The desktop portal on the session bus.
inline const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");

// Errors that mean the bus has no such portal at all (rather than a portal that failed).
bool means_no_portal(const QDBusError &error);

// A handle token unique to this process and call (the portal refuses a request path it has seen).
QString portal_token();

// The request path the portal uses for `token` on a connection with the unique name `sender`.
QString portal_request_path(const QString &sender, const QString &token);

// One call to the desktop portal whose answer comes later, as the Response signal of a request object.
// The object's path follows from the connection's name and the handle token the call carries, so the
// answer is listened to before the call goes out (the portal may answer before the call returns); an
// older portal that names another path is listened to there as well. Exactly one of `answered` and
// `failed` is sent, from the event loop; the request then deletes itself.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // Sends `call` with `options` and a fresh handle token as its last argument; gives up after
    // `timeout_ms` (the portal's request is then closed, so a late answer finds nobody).
    PortalRequest(const QDBusConnection &bus, QDBusMessage call, QVariantMap options, int timeout_ms,
                  QObject *parent = nullptr);
    ~PortalRequest() override;

    // Withdraws the request without a signal.
    void cancel();

signals:
    void answered(uint response, const QVariantMap &results);
    // The call failed (`no_portal`: the bus has no such portal) or was not answered in time
    // (`timed_out`); `error` is the bus's text.
    void failed(const QString &error, bool no_portal, bool timed_out);

private slots:
    void _response(uint response, const QVariantMap &results);

private:
    void _called(QDBusPendingCallWatcher *watcher);
    void _subscribe(const QString &path);
    void _unsubscribe();
    void _close_request();
    void _end();

    QDBusConnection bus;
    QString request;
    QTimer timer;
    bool done = false;
};

} // namespace vexmira
