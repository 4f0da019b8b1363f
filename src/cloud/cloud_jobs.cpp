/*
 * Builds calls to the service site and fetches a private file in two steps, blocking the calling
 * thread until the answer is in. PrivateImageJob::run picks the memory or the disk variant, and
 * both start with private_file_get, which turns an object ID into the picture's GET. Each variant
 * then sets its own byte cap, runs the transfer and lets take_file_result fill the FetchResult.
 * That one result carries success or error text back through the job's carrier.
 */
#include "cloud/cloud_jobs.h"

#include "core/private_fetch.h"

#include <QMetaObject>

#include <optional>
#include <utility>

namespace vexmira {

namespace {
constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int REPLY_TIMEOUT_S = 30;
constexpr int FILE_TIMEOUT_S = 60;
} // namespace

// `path` is joined to the site as it stands, so it must bring its own leading slash, as
// "/v1/cloud/files" does.
ServiceCall cloud_call(const ServiceConfig &config, const QByteArray &method, const QString &path,
                       const QString &token, const std::optional<Json> &body) {
    ServiceCall call;
    call.method = method;
    call.url = config.site + path;
    call.connect_timeout_s = CONNECT_TIMEOUT_S;
    call.read_timeout_s = REPLY_TIMEOUT_S;
    call.user_agent = config.cloud_user_agent;
    call.token = token;
    call.body = body;
    call.max_body_bytes = CLOUD_REPLY_MAX_BYTES;
    return call;
}

ServiceReply cloud_request(const ServiceConfig &config, const QByteArray &method, const QString &path,
                           const QString &token, const std::optional<Json> &body) {
    return call_service(cloud_call(config, method, path, token, body));
}

namespace {

// The first step of a private fetch: the object record, with the bearer header. The picture's GET, or
// nothing with `out` holding the error.
std::optional<PictureGet> private_file_get(const ServiceConfig &config, const QString &object_id,
                                           const QString &token, FetchResult &out) {
    const QString object_url = config.object_url(object_id);
    if (object_url.isEmpty()) {
        out.error = QStringLiteral("This Cloud file has no usable object ID.");
        return std::nullopt;
    }
    const ServiceReply record = fetch_object_record(object_url, config.cloud_user_agent, token);
    // Without an answer there is no status to judge, so this test comes before the one on the HTTP
    // status.
    if (!record.reached) {
        out.error = record.failure;
        return std::nullopt;
    }
    if (record.status != 200) {
        // The flag is what lets the window end the session. Another status, such as 404, is
        // reported as a plain error.
        out.unauthorized = record.status == 401;
        // The service's own error text wins. Without one, a status of 503 reads "Vexmira Cloud
        // returned HTTP 503."
        out.error = record.text("error");
        if (out.error.isEmpty())
            out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(record.status);
        return std::nullopt;
    }
    const QString private_url = record.text("private_url");
    if (private_url.isEmpty()) {
        out.error = QStringLiteral("Vexmira Cloud did not return a private file URL.");
        return std::nullopt;
    }
    // The shared second step: the private address carries its own key, so no bearer header goes there.
    PictureGet second;
    second.address = private_url;
    second.site = config.site;
    second.user_agent = config.cloud_user_agent;
    second.connect_timeout_s = CONNECT_TIMEOUT_S;
    // The transfer of the file gets 60 s to read instead of the 30 s of an ordinary reply.
    second.read_timeout_s = FILE_TIMEOUT_S;
    return second;
}

// What the second step ended with, as the user reads it.
void take_file_result(const PictureResult &file, FetchResult &out) {
    // A failure with a status below 300, such as a 200 whose transfer broke off, is described by
    // the transfer's own error, since its HTTP status would explain nothing.
    if (file.ok())
        out.ok = true;
    else if (file.status >= 300)
        out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(file.status);
    else
        out.error = file.error;
}

} // namespace

FetchResult fetch_private_image(const ServiceConfig &config, const QString &object_id, const QString &token) {
    FetchResult out;
    std::optional<PictureGet> second = private_file_get(config, object_id, token, out);
    if (!second)
        return out;
    // private_file_get leaves the cap to its callers, so it has to be set before the transfer
    // starts.
    second->max_bytes = PRIVATE_FILE_MAX_BYTES;
    const PictureResult file = get_picture_bytes(*second, &out.bytes);
    take_file_result(file, out);
    // Comes after take_file_result so that this text replaces the general one. 52428800 >> 20 is
    // 50, so the user reads "50 MiB".
    if (file.too_large)
        out.error = QStringLiteral("The file is larger than %1 MiB, too large to open. Save As... keeps a copy of it.")
                        .arg(PRIVATE_FILE_MAX_BYTES >> 20);
    return out;
}

FetchResult fetch_private_file(const ServiceConfig &config, const QString &object_id, const QString &token,
                               const QString &destination) {
    FetchResult out;
    std::optional<PictureGet> second = private_file_get(config, object_id, token, out);
    if (!second)
        return out;
    second->max_bytes = MAX_PICTURE_DOWNLOAD;
    take_file_result(download_picture(*second, destination, false), out);
    if (out.ok)
        out.file = destination;
    return out;
}

PrivateImageJob::PrivateImageJob(ServiceConfig config_, QString object_id_, QString token_,
                                 FetchCarrier *carrier_, QString destination_)
    : config(std::move(config_)), object_id(std::move(object_id_)), token(std::move(token_)),
      carrier(carrier_), destination(std::move(destination_)) {
    // The pool deletes the job after run(), so no pointer to it may be kept once it is started.
    setAutoDelete(true);
}

void PrivateImageJob::run() {
    const FetchResult result = destination.isEmpty() ? fetch_private_image(config, object_id, token)
                                                     : fetch_private_file(config, object_id, token, destination);
    // Emitted on the pool's thread while the carrier lives on the GUI thread, so Qt queues the
    // delivery. The carrier must outlive this call.
    emit carrier->done(result);
}

} // namespace vexmira
