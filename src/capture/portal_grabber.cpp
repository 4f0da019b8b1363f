#include "capture/portal_grabber.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QUrl>

#include <atomic>

namespace vexmira {

namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SCREENSHOT_INTERFACE = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString REQUEST_INTERFACE = QStringLiteral("org.freedesktop.portal.Request");
const QString FAILED_TITLE = QStringLiteral("Screenshot failed");

// Errors that mean the bus has no Screenshot portal at all.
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

GrabResult session_warning() {
    return {std::nullopt, QString::fromLatin1(SESSION_WARNING_TITLE), QString::fromLatin1(SESSION_WARNING_MESSAGE)};
}

// The virtual desktop as the toolkit lays it out, in logical coordinates.
QRect virtual_desktop() {
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary->virtualGeometry();
    return {};
}

} // namespace

PortalGrabber::PortalGrabber(const QDBusConnection &bus_, int timeout_ms_, QObject *parent)
    : DesktopGrabber(parent), bus(bus_), timeout_ms(timeout_ms_) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &PortalGrabber::_timed_out);
}

PortalGrabber::~PortalGrabber() {
    _unsubscribe();
}

QString PortalGrabber::request_path(const QString &sender, const QString &token) {
    QString name = sender;
    if (name.startsWith(QLatin1Char(':')))
        name.remove(0, 1);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PORTAL_PATH + QStringLiteral("/request/") + name + QLatin1Char('/') + token;
}

std::optional<bool> PortalGrabber::known_available() const {
    if (!bus.isConnected())
        return false;
    return available;
}

void PortalGrabber::check(std::function<void(bool)> answer) {
    if (available) {
        answer(*available);
        return;
    }
    checks.append(std::move(answer));
    if (probing)
        return;
    if (!bus.isConnected()) {
        _answer_checks(false);
        return;
    }
    probing = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << SCREENSHOT_INTERFACE << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        probing = false;
        // A portal that is there but slow to answer counts as there: the grab says what fails.
        _answer_checks(!w->isError() || !means_no_portal(w->error()));
    });
}

void PortalGrabber::_answer_checks(bool is_available) {
    available = is_available;
    const QList<std::function<void(bool)>> waiting = std::exchange(checks, {});
    for (const auto &answer : waiting)
        answer(is_available);
}

void PortalGrabber::grab(Done done) {
    if (pending) {
        done({std::nullopt, FAILED_TITLE, QStringLiteral("A screenshot is already being taken.")});
        return;
    }
    if (!bus.isConnected() || available == false) {
        done(session_warning());
        return;
    }
    pending = std::move(done);
    // The token names the request object, so it is unique to this process and this grab, whichever
    // grabber of the process asks (the portal refuses a request path it has seen).
    static std::atomic<int> serial{0};
    const QString token =
        QStringLiteral("vexmira_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    _subscribe(request_path(bus.baseService(), token));

    QDBusMessage call =
        QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SCREENSHOT_INTERFACE, QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), false);
    call << QString() << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalGrabber::_called);
    timer.start(timeout_ms);
}

void PortalGrabber::_called(QDBusPendingCallWatcher *watcher) {
    watcher->deleteLater();
    if (!pending)
        return; // answered already, or given up
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        if (means_no_portal(reply.error())) {
            available = false;
            _finish(session_warning());
        } else {
            _fail(QStringLiteral("The desktop's screenshot service could not be asked: ") + reply.error().message());
        }
        return;
    }
    available = true;
    // An older portal may choose another request path than the one the token predicts.
    const QString handle = reply.value().path();
    if (handle != request)
        _subscribe(handle);
}

void PortalGrabber::_subscribe(const QString &path) {
    _unsubscribe();
    request = path;
    // Only the portal itself is listened to on that path.
    bus.connect(PORTAL_SERVICE, request, REQUEST_INTERFACE, QStringLiteral("Response"), this,
                SLOT(_response(uint, QVariantMap)));
}

void PortalGrabber::_unsubscribe() {
    if (request.isEmpty())
        return;
    bus.disconnect(PORTAL_SERVICE, request, REQUEST_INTERFACE, QStringLiteral("Response"), this,
                   SLOT(_response(uint, QVariantMap)));
    request.clear();
}

void PortalGrabber::_response(uint response, const QVariantMap &results) {
    if (!pending)
        return;
    if (response == 1) {
        _fail(QStringLiteral("The desktop cancelled the screenshot."));
        return;
    }
    if (response != 0) {
        _fail(QStringLiteral("The desktop refused the screenshot."));
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        _fail(QStringLiteral("The desktop's screenshot service gave no picture file."));
        return;
    }
    const QString path = uri.toLocalFile();
    QImageReader reader(path);
    const QImage picture = reader.read();
    // The portal's copy is not kept, whether it loaded or not.
    QFile::remove(path);
    if (picture.isNull()) {
        _fail(QStringLiteral("The picture from the desktop's screenshot service could not be read (") +
              reader.errorString() + QStringLiteral("): ") + path);
        return;
    }
    GrabResult result;
    result.snapshot = snapshot_from_picture(picture, virtual_desktop());
    _finish(result);
}

void PortalGrabber::_timed_out() {
    if (!pending)
        return;
    // The request is withdrawn; a late answer finds nothing waiting for it.
    if (!request.isEmpty())
        bus.asyncCall(QDBusMessage::createMethodCall(PORTAL_SERVICE, request, REQUEST_INTERFACE,
                                                     QStringLiteral("Close")));
    _fail(QStringLiteral("The desktop's screenshot service did not answer within %1 seconds.")
              .arg(timeout_ms / 1000.0));
}

void PortalGrabber::_fail(const QString &message) {
    _finish({std::nullopt, FAILED_TITLE, message});
}

void PortalGrabber::_finish(const GrabResult &result) {
    timer.stop();
    _unsubscribe();
    if (!pending)
        return;
    const Done done = std::move(*pending);
    pending.reset();
    done(result);
}

} // namespace vexmira
