#include "cloud/cloud_jobs.h"

#include <QMetaObject>

#include <utility>

namespace vexmira {

namespace {
constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int REPLY_TIMEOUT_S = 30;
constexpr int FILE_TIMEOUT_S = 60;
} // namespace

ServiceReply cloud_request(const ServiceConfig &config, const QByteArray &method, const QString &path,
                           const QString &token, const std::optional<Json> &body) {
    HttpRequest request;
    request.method = method;
    request.url = config.site + path;
    request.connect_timeout_s = CONNECT_TIMEOUT_S;
    request.read_timeout_s = REPLY_TIMEOUT_S;
    request.max_body_bytes = CLOUD_REPLY_MAX_BYTES;
    request.set_user_agent(config.cloud_user_agent);
    request.set_bearer(token);
    if (body)
        request.set_json(*body);
    return read_envelope(HttpClient().perform(request), request.url);
}

FetchResult fetch_private_image(const ServiceConfig &config, const QString &object_id, const QString &token) {
    FetchResult out;
    const QString object_url = config.object_url(object_id);
    if (object_url.isEmpty()) {
        out.error = QStringLiteral("This Cloud file has no usable object ID.");
        return out;
    }
    HttpRequest first = HttpRequest::get(object_url);
    first.connect_timeout_s = CONNECT_TIMEOUT_S;
    first.read_timeout_s = REPLY_TIMEOUT_S;
    first.set_user_agent(config.cloud_user_agent);
    first.set_bearer(token);
    const HttpResponse record = HttpClient().perform(first);
    if (!record.complete()) {
        out.error = could_not_reach(host_of(first.url), record.error);
        return out;
    }
    const Json data = json_object_or_empty(record.body);
    if (record.status != 200) {
        out.unauthorized = record.status == 401;
        out.error = json_text(data, "error");
        if (out.error.isEmpty())
            out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(record.status);
        return out;
    }
    const QString private_url = json_text(data, "private_url");
    if (private_url.isEmpty()) {
        out.error = QStringLiteral("Vexmira Cloud did not return a private file URL.");
        return out;
    }
    // The private address carries its own key: no bearer header goes there.
    HttpRequest second = HttpRequest::get(private_url);
    second.connect_timeout_s = CONNECT_TIMEOUT_S;
    second.read_timeout_s = FILE_TIMEOUT_S;
    second.max_body_bytes = PRIVATE_FILE_MAX_BYTES;
    second.set_user_agent(config.cloud_user_agent);
    const HttpResponse file = HttpClient().perform(second);
    if (!file.complete()) {
        out.error = could_not_reach(host_of(second.url), file.error);
        return out;
    }
    if (file.status >= 400) {
        out.error = QStringLiteral("Vexmira Cloud returned HTTP %1.").arg(file.status);
        return out;
    }
    out.ok = true;
    out.bytes = file.body;
    return out;
}

RequestJob::RequestJob(ServiceConfig config_, QByteArray method_, QString path_, QString token_,
                       RequestCarrier *carrier_, std::optional<Json> body_)
    : config(std::move(config_)), method(std::move(method_)), path(std::move(path_)), token(std::move(token_)),
      carrier(carrier_), body(std::move(body_)) {
    setAutoDelete(true);
}

void RequestJob::run() {
    const ServiceReply reply = cloud_request(config, method, path, token, body);
    emit carrier->done(reply);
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
