/*
 * Turns an HTTP response into the service's envelope and reads members from it without throwing on
 * a missing or mistyped one. A response passes through read_envelope, which records whether it
 * arrived, parses the body and keeps it only when it is an object. The accessors then look members
 * up in that object, and `failure` stands in when the service gave no error text of its own.
 */
#include "core/cloud_reply.h"

#include "core/json_load.h"

#include <string_view>

namespace vexmira {

bool ServiceReply::ok() const {
    return flag("ok");
}

QString ServiceReply::error() const {
    return error_or(failure);
}

QString ServiceReply::error_or(const QString &fallback) const {
    const QString given = text("error");
    return given.isEmpty() ? fallback : given;
}

QString ServiceReply::text(const char *key) const {
    return json_text(data, key);
}

bool ServiceReply::has_text(const char *key) const {
    return !text(key).isEmpty();
}

bool ServiceReply::flag(const char *key) const {
    const Json *v = find(key);
    // The type is tested first because get<bool>() throws on another type; the number 1 and the
    // string "true" therefore count as false.
    return v && v->is_boolean() && v->get<bool>();
}

const Json *ServiceReply::find(const char *key) const {
    if (!data.is_object())
        return nullptr;
    const auto it = data.find(key);
    // The pointer leads into `data` and holds only while that object lives unchanged.
    return it == data.end() ? nullptr : &*it;
}

Json ServiceReply::value(const char *key) const {
    const Json *v = find(key);
    return v ? *v : Json();
}

QVariant ServiceReply::variant(const char *key) const {
    const Json *v = find(key);
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    if (v->is_boolean())
        return v->get<bool>();
    // Integers are taken before the general number test, which they would pass too, so that large
    // ids do not lose digits as doubles.
    if (v->is_number_integer())
        return QVariant::fromValue(v->get<qint64>());
    if (v->is_number())
        return v->get<double>();
    return QString::fromStdString(v->dump());
}

Json parse_reply(const QByteArray &body) {
    // The depth is checked on the raw text, before a deeply nested value is ever built.
    if (json_nesting_exceeds(std::string_view(body.constData(), std::size_t(body.size())), REPLY_MAX_DEPTH))
        return Json(Json::value_t::discarded);
    // The last argument turns exceptions off: bad JSON, an empty body included, yields a discarded
    // value.
    return Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

ServiceReply read_envelope(const HttpResponse &response, const QString &request_url) {
    ServiceReply reply;
    if (!response.complete()) {
        reply.client_error = response.error;
        reply.failure = could_not_reach(host_of(request_url), response.error);
        return reply;
    }
    reply.reached = true;
    reply.status = response.status;
    Json parsed = parse_reply(response.body);
    // An HTML error page with status 502 ends here with `reached` true, `status` 502 and empty
    // `data`.
    if (parsed.is_discarded() || !parsed.is_object()) {
        reply.failure = QStringLiteral("The server answered HTTP %1.").arg(response.status);
        return reply;
    }
    reply.is_object = true;
    reply.data = std::move(parsed);
    return reply;
}

Json json_object_or_empty(const QByteArray &body) {
    Json parsed = parse_reply(body);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}

QString json_text(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace vexmira
