#include "capture/portal_pictures.h"

#include "core/app_paths.h"
#include "core/portal_request.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace vexmira::portal_pictures {

namespace {

// How many places of earlier pictures the record keeps.
constexpr int KNOWN_PLACES = 4;
// A picture written this long before the request's mark still counts as the request's (file times
// may be coarser than the clock).
constexpr qint64 MTIME_SLACK_MS = 2000;

// Requests of this process not answered yet, and whether one of them ended unanswered.
int outstanding = 0;
bool unanswered = false;
QList<QPointer<PortalRequest>> adopted;

struct Record {
    qint64 pending_since = 0; // 0: no request outstanding
    QStringList places;
};

Record read_record(const QString &path) {
    Record r;
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return r;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    r.pending_since = o.value(QStringLiteral("pending_since")).toInteger();
    for (const QJsonValue v : o.value(QStringLiteral("places")).toArray())
        if (v.isString() && QDir::isAbsolutePath(v.toString()))
            r.places.append(v.toString());
    return r;
}

void write_record(const QString &path, const Record &r) {
    if (path.isEmpty())
        return;
    QJsonObject o;
    if (r.pending_since)
        o.insert(QStringLiteral("pending_since"), r.pending_since);
    o.insert(QStringLiteral("places"), QJsonArray::fromStringList(r.places));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // A record that cannot be written costs only the clean-up after a crash.
    (void)f.commit();
}

} // namespace

QString answered_picture(uint response, const QVariantMap &results) {
    if (response != 0)
        return {};
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    return uri.isLocalFile() ? uri.toLocalFile() : QString();
}

void drop_answer(const QString &record, uint response, const QVariantMap &results) {
    const QString picture = answered_picture(response, results);
    if (!picture.isEmpty())
        QFile::remove(picture);
    request_ended(record, picture, true);
}

QString default_record() {
    const QString dir = loc(QStandardPaths::CacheLocation, QStringLiteral("portal"));
    if (!make_private_folder(dir).isEmpty())
        return {};
    return QDir(dir).filePath(QStringLiteral("portal-pictures.json"));
}

QStringList remove_leftovers(const QString &record) {
    Record r = read_record(record);
    QStringList removed;
    if (!r.pending_since)
        return removed;
    for (const QString &place : std::as_const(r.places)) {
        const QFileInfo info(place);
        // Only a plain file of this user, written since the request went out, is the portal's answer
        // to it.
        if (!info.isFile() || info.isSymLink() || info.ownerId() != uint(::getuid()) ||
            info.lastModified().toMSecsSinceEpoch() < r.pending_since - MTIME_SLACK_MS)
            continue;
        if (QFile::remove(place))
            removed.append(place);
    }
    r.pending_since = 0;
    write_record(record, r);
    return removed;
}

void request_started(const QString &record) {
    ++outstanding;
    Record r = read_record(record);
    if (!r.pending_since) {
        r.pending_since = QDateTime::currentMSecsSinceEpoch();
        write_record(record, r);
    }
}

void request_ended(const QString &record, const QString &picture, bool answered) {
    outstanding = std::max(0, outstanding - 1);
    if (!answered)
        unanswered = true;
    Record r = read_record(record);
    if (!picture.isEmpty()) {
        r.places.removeAll(picture);
        r.places.prepend(picture);
        while (r.places.size() > KNOWN_PLACES)
            r.places.removeLast();
    }
    if (outstanding == 0 && !unanswered)
        r.pending_since = 0;
    write_record(record, r);
}

void adopt(PortalRequest *request, const QString &record) {
    request->setParent(nullptr);
    adopted.append(request);
    QObject::connect(request, &PortalRequest::answered, request,
                     [record](uint response, const QVariantMap &results) { drop_answer(record, response, results); });
    // A call that failed brings no picture; one not answered at all may still bring it.
    QObject::connect(request, &PortalRequest::failed, request, [record](const QString &, bool, bool timed_out) {
        request_ended(record, QString(), !timed_out);
    });
}

bool settle(int max_ms) {
    const auto left = [] {
        adopted.removeAll(nullptr);
        return !adopted.isEmpty();
    };
    if (!left())
        return true;
    const QDeadlineTimer deadline(max_ms);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (!left() || deadline.hasExpired())
            loop.quit();
    });
    look.start(20);
    loop.exec();
    return !left();
}

} // namespace vexmira::portal_pictures
