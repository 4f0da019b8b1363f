/*
 * Carries one portal call from sending to its single outcome. The constructor subscribes to the
 * predicted request path, sends the call and starts the timer; then `_called`, `_response` or the
 * timeout decides how it finishes. These and `cancel` share `done`, which makes whatever arrives
 * later a no-op, and they finish through `_end`. `request` holds the path subscribed to, empty
 * when there is none.
 */
#include "core/portal_request.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace vexmira {

namespace {

const QString REQUEST_INTERFACE = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

bool means_no_portal(const QDBusError &error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownProperty:
    case QDBusError::Disconnected:
        return true;
    default:
        return false;
    }
}

QString portal_token() {
    static std::atomic<int> serial{0};
    // The process id keeps programs apart and the counter keeps calls apart; it is atomic, so
    // threads cannot draw the same number.
    return QStringLiteral("vexmira_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

QString portal_request_path(const QString &sender, const QString &token) {
    QString name = sender;
    if (name.startsWith(QLatin1Char(':')))
        name.remove(0, 1);
    // Sender ":1.42" becomes "1_42", so token "t" gives a path ending in "/request/1_42/t".
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PORTAL_PATH + QStringLiteral("/request/") + name + QLatin1Char('/') + token;
}

PortalRequest::PortalRequest(const QDBusConnection &bus_, QDBusMessage call, QVariantMap options, int timeout_ms,
                             QObject *parent)
    : QObject(parent), bus(bus_) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this, timeout_ms] {
        if (done)
            return;
        // Must come before `_end`, which clears the path that the Close call is sent to.
        _close_request();
        emit failed(QStringLiteral("no answer within %1 seconds").arg(timeout_ms / 1000.0), false, true);
        _end();
    });
    if (!bus.isConnected()) {
        done = true;
        // Deferred to the event loop because nobody can have connected to `failed` while the
        // constructor still runs.
        QTimer::singleShot(0, this, [this] {
            emit failed(QStringLiteral("no session bus"), true, false);
            deleteLater();
        });
        return;
    }
    const QString token = portal_token();
    options.insert(QStringLiteral("handle_token"), token);
    _subscribe(portal_request_path(bus.baseService(), token));
    call << options;
    // This timeout covers only the method's reply, which brings the request path; `timer` covers
    // the wait for the Response signal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::_called);
    timer.start(timeout_ms);
}

PortalRequest::~PortalRequest() {
    _unsubscribe();
}

void PortalRequest::cancel() {
    if (done)
        return;
    _close_request();
    _end();
}

void PortalRequest::_called(QDBusPendingCallWatcher *watcher) {
    watcher->deleteLater();
    // The Response may have come before this reply, or the caller may have cancelled.
    if (done)
        return;
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        emit failed(error.message().isEmpty() ? error.name() : error.message(), means_no_portal(error), false);
        _end();
        return;
    }
    // An older portal may choose another request path than the one the token predicts.
    const QString handle = reply.value().path();
    if (handle != request)
        _subscribe(handle);
}

void PortalRequest::_subscribe(const QString &path) {
    // Only one path is tracked, so the old subscription has to go before `request` is overwritten.
    _unsubscribe();
    request = path;
    // Only the portal itself is listened to on that path.
    bus.connect(PORTAL_SERVICE, request, REQUEST_INTERFACE, QStringLiteral("Response"), this,
                SLOT(_response(uint, QVariantMap)));
}

void PortalRequest::_unsubscribe() {
    // Lets the destructor run this again after `_end` without a second disconnect.
    if (request.isEmpty())
        return;
    bus.disconnect(PORTAL_SERVICE, request, REQUEST_INTERFACE, QStringLiteral("Response"), this,
                   SLOT(_response(uint, QVariantMap)));
    request.clear();
}

void PortalRequest::_close_request() {
    if (!request.isEmpty())
        bus.asyncCall(QDBusMessage::createMethodCall(PORTAL_SERVICE, request, REQUEST_INTERFACE,
                                                     QStringLiteral("Close")));
}

void PortalRequest::_response(uint response, const QVariantMap &results) {
    if (done)
        return;
    // A connected slot must not delete the request directly, since `_end` still runs on it
    // afterwards.
    emit answered(response, results);
    _end();
}

// Runs inside the object's own slots and timer callback, hence `deleteLater` rather than a direct
// delete.
void PortalRequest::_end() {
    done = true;
    timer.stop();
    _unsubscribe();
    deleteLater();
}

} // namespace vexmira
