#include "cloud/cloud_jobs.h"

#include "core/private_fetch.h"

#include <QMetaObject>

#include <utility>

namespace vexmira {

namespace {
constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int REPLY_TIMEOUT_S = 30;
constexpr int FILE_TIMEOUT_S = 60;
} // namespace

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

FetchResult fetch_private_image(const ServiceConfig &config, const QString &object_id, const QString &token) {
    FetchResult out;
    const QString object_url = config.object_url(object_id);
    if (object_url.isEmpty()) {
        out.error = QStringLiteral("This Cloud file has no usable object ID.");
        return out;
    }
    const ServiceReply record = fetch_object_record(object_url, config.cloud_user_agent, token);
    if (!record.reached) {
        out.error = record.failure;
        return out;
    }
    if (record.status != 200) {
        out.unauthorized = record.status == 401;
        out.error = record.text("error");
        if (out.error.isEmpty())
            out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(record.status);
        return out;
    }
    const QString private_url = record.text("private_url");
    if (private_url.isEmpty()) {
        out.error = QStringLiteral("Vexmira Cloud did not return a private file URL.");
        return out;
    }
    // The shared second step: the private address carries its own key, so no bearer header goes there.
    PictureGet second;
    second.address = private_url;
    second.site = config.site;
    second.user_agent = config.cloud_user_agent;
    second.connect_timeout_s = CONNECT_TIMEOUT_S;
    second.read_timeout_s = FILE_TIMEOUT_S;
    second.max_bytes = PRIVATE_FILE_MAX_BYTES;
    const PictureResult file = get_picture_bytes(second, &out.bytes);
    if (!file.ok()) {
        if (file.status >= 300)
            out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(file.status);
        else if (file.too_large)
            out.error = could_not_reach(host_of(private_url),
                                        QStringLiteral("The reply is larger than %1 bytes.").arg(PRIVATE_FILE_MAX_BYTES));
        else
            out.error = file.error;
        return out;
    }
    out.ok = true;
    return out;
}

PrivateImageJob::PrivateImageJob(ServiceConfig config_, QString object_id_, QString token_,
                                 FetchCarrier *carrier_)
    : config(std::move(config_)), object_id(std::move(object_id_)), token(std::move(token_)),
      carrier(carrier_) {
    setAutoDelete(true);
}

void PrivateImageJob::run() {
    const FetchResult result = fetch_private_image(config, object_id, token);
    emit carrier->done(result);
}

} // namespace vexmira
