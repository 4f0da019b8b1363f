#pragma once

#include "core/cloud_reply.h"
#include "core/http_client.h"
#include "core/service_call.h"
#include "core/service_config.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <optional>

namespace vexmira {

// The most bytes of a Cloud File Manager reply: the file list comes whole in one answer, about 350 bytes a
// file, so this allows some 90,000 files.
inline constexpr qint64 CLOUD_REPLY_MAX_BYTES = 32 * 1024 * 1024;

// The most bytes of a private file fetched into memory to be shown or edited (50 MiB, as for a thumbnail
// download). A file fetched to disk may have up to `MAX_PICTURE_DOWNLOAD` (1 GiB).
inline constexpr qint64 PRIVATE_FILE_MAX_BYTES = 52428800;

// What a private-screenshot fetch delivers: the file's bytes (or the file it was written to), or the
// error text.
struct FetchResult {
    bool ok = false;
    QByteArray bytes;
    QString file;
    QString error;
    bool unauthorized = false; // the object record was refused with HTTP 401
};

// One request of the Cloud File Manager to the service site, synchronous: the user agent "Vexmira/3.1.6"
// and the bearer header, time-outs 10 s to connect and 30 s for the reply.
ServiceReply cloud_request(const ServiceConfig &config, const QByteArray &method, const QString &path,
                           const QString &token, const std::optional<Json> &body = std::nullopt);

// The two-step private-screenshot fetch: the object record with the bearer header, then its
// `private_url` with the user agent alone.
FetchResult fetch_private_image(const ServiceConfig &config, const QString &object_id, const QString &token);

// The same fetch streamed to disk: the file goes to `destination` through a part file beside it, with
// the cap of every download to disk (1 GiB). A failure leaves nothing at `destination`.
FetchResult fetch_private_file(const ServiceConfig &config, const QString &object_id, const QString &token,
                               const QString &destination);

// The Cloud File Manager's calls as pooled jobs (`RequestJob` with a `RequestCarrier`).
ServiceCall cloud_call(const ServiceConfig &config, const QByteArray &method, const QString &path,
                       const QString &token, const std::optional<Json> &body = std::nullopt);

// The signal carrier of a private fetch: created on the GUI thread, it hands the result over there.
class FetchCarrier : public QObject {
    Q_OBJECT
signals:
    void done(const vexmira::FetchResult &result);
};

// A private fetch run on a thread pool; it reads only what it was given. With a `destination`, the file
// is written there instead of kept in memory.
class PrivateImageJob : public QRunnable {
public:
    PrivateImageJob(ServiceConfig config, QString object_id, QString token, FetchCarrier *carrier,
                    QString destination = {});
    void run() override;

private:
    const ServiceConfig config;
    const QString object_id;
    const QString token;
    FetchCarrier *const carrier;
    const QString destination;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::FetchResult)
