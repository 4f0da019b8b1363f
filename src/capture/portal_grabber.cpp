/*
 * Takes a still picture by asking the desktop portal over D-Bus without blocking. grab() stores
 * the callback, sends a request and starts a timer; the answer, a failure or the timer then leads
 * through _response(), _fail() or _abandon() to _finish(), which calls back once. A request that
 * outlives its grab moves to the abandoned list, so that its late picture can still be dropped.
 * What is learnt about the portal's presence is kept in available and shared by check() and
 * grab().
 */
#include "capture/portal_grabber.h"

#include "capture/portal_pictures.h"
#include "core/portal_request.h"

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


namespace vexmira {

namespace {

const QString SCREENSHOT_INTERFACE = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString FAILED_TITLE = QStringLiteral("Screenshot failed");
// How long past the grab's own wait a request still listens for its answer.
constexpr int LATE_ANSWER_MS = 120000;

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

PortalGrabber::PortalGrabber(const QDBusConnection &bus_, int timeout_ms_, QObject *parent, const QString &record_)
    : DesktopGrabber(parent), bus(bus_), timeout_ms(timeout_ms_), record(record_) {
    give_up.setSingleShot(true);
    connect(&give_up, &QTimer::timeout, this, &PortalGrabber::_abandon);
    if (!record.isEmpty())
        portal_pictures::remove_leftovers(record);
}

// Runs before QObject deletes its children, among them the requests, so those still listening can
// be handed over alive. The pointers of requests already deleted read as null and are skipped.
PortalGrabber::~PortalGrabber() {
    // The program may be going away while the portal still works: its answer is listened for without
    // this grabber, and the picture it names removed.
    if (request)
        abandoned.append(request);
    for (const QPointer<PortalRequest> &late : std::as_const(abandoned))
        if (late)
            portal_pictures::adopt(late, record);
}

std::optional<bool> PortalGrabber::known_available() const {
    if (!bus.isConnected())
        return false;
    return available;
}

// The callback may run before this returns, when the result is known or the bus is down. Otherwise
// it waits in the list, and one probe answers every check that arrives meanwhile.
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
    // The list is emptied and available set before the callbacks run, so one that calls check()
    // again is answered at once and does not change the list being walked.
    const QList<std::function<void(bool)>> waiting = std::exchange(checks, {});
    for (const auto &answer : waiting)
        answer(is_available);
}

void PortalGrabber::grab(Done done) {
    if (pending) {
        done({std::nullopt, FAILED_TITLE, QStringLiteral("A screenshot is already being taken.")});
        return;
    }
    // An availability not yet known does not equal false, so a grab may go ahead without a check()
    // before it.
    if (!bus.isConnected() || available == false) {
        done(session_warning());
        return;
    }
    pending = std::move(done);
    QDBusMessage call =
        QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SCREENSHOT_INTERFACE, QStringLiteral("Screenshot"));
    call << QString();
    QVariantMap options;
    options.insert(QStringLiteral("interactive"), false);
    // The request listens well beyond the grab's own wait: a late answer still names a picture to
    // remove.
    auto *asked = new PortalRequest(bus, call, options, timeout_ms + LATE_ANSWER_MS, this);
    request = asked;
    portal_pictures::request_started(record);
    // With a timeout of 10000 ms the grab gives up after 10 seconds, while the request listens for
    // 130.
    give_up.start(timeout_ms);
    connect(asked, &PortalRequest::answered, this, [this, asked](uint response, const QVariantMap &results) {
        // A request that is no longer the current one belongs to a grab already reported as
        // failed, so its answer must not reach a newer grab.
        if (asked != request) {
            abandoned.removeAll(asked);
            portal_pictures::drop_answer(record, response, results);
            return;
        }
        // Cleared first, because the callback reached through _response() may start a new grab
        // that sets it again.
        request = nullptr;
        _response(response, results);
    });
    connect(asked, &PortalRequest::failed, this,
            [this, asked](const QString &error, bool no_portal, bool timed_out) {
                portal_pictures::request_ended(record, QString(), !timed_out);
                if (asked != request) {
                    abandoned.removeAll(asked);
                    return;
                }
                request = nullptr;
                if (no_portal) {
                    // Remembered, so later grabs get the session warning at once instead of asking
                    // again.
                    available = false;
                    _finish(session_warning());
                } else if (timed_out) {
                    _fail(QStringLiteral("The desktop's screenshot service did not answer within %1 seconds.")
                              .arg(timeout_ms / 1000.0));
                } else {
                    _fail(QStringLiteral("The desktop's screenshot service could not be asked: ") + error);
                }
            });
}

// Once request is null, the answer handlers treat the old request as late, and _fail() frees
// pending for the next grab. The record's entry is not ended here, as the request is still open.
void PortalGrabber::_abandon() {
    if (request)
        abandoned.append(request);
    request = nullptr;
    _fail(QStringLiteral("The desktop's screenshot service did not answer within %1 seconds.").arg(timeout_ms / 1000.0));
}

void PortalGrabber::_response(uint response, const QVariantMap &results) {
    if (!pending) {
        portal_pictures::drop_answer(record, response, results);
        return;
    }
    // Even a cancelled or refused screenshot proves that the portal is there.
    available = true;
    if (response != 0)
        portal_pictures::request_ended(record, QString(), true);
    if (response == 1) {
        _fail(QStringLiteral("The desktop cancelled the screenshot."));
        return;
    }
    if (response != 0) {
        _fail(QStringLiteral("The desktop refused the screenshot."));
        return;
    }
    const QString path = portal_pictures::answered_picture(response, results);
    if (path.isEmpty()) {
        portal_pictures::request_ended(record, QString(), true);
        _fail(QStringLiteral("The desktop's screenshot service gave no picture file."));
        return;
    }
    QImageReader reader(path);
    // Decoded fully into memory here, before the file is removed.
    const QImage picture = reader.read();
    // The portal's copy is not kept, whether it loaded or not.
    QFile::remove(path);
    portal_pictures::request_ended(record, path, true);
    if (picture.isNull()) {
        _fail(QStringLiteral("The picture from the desktop's screenshot service could not be read (") +
              reader.errorString() + QStringLiteral("): ") + path);
        return;
    }
    GrabResult result;
    result.snapshot = snapshot_from_picture(picture, virtual_desktop());
    _finish(result);
}

void PortalGrabber::_fail(const QString &message) {
    _finish({std::nullopt, FAILED_TITLE, message});
}

void PortalGrabber::_finish(const GrabResult &result) {
    give_up.stop();
    if (!pending)
        return;
    // The callback is taken out and pending cleared before the call, so it can start another grab
    // without being told that one is already under way.
    const Done done = std::move(*pending);
    pending.reset();
    done(result);
}

} // namespace vexmira
