#pragma once

#include "core/http_client.h"

#include <QString>
#include <QVariant>

namespace vexmira {

// The reply envelope of the web service, read once for every cloud caller: whether a whole reply
// came, its status, and its body when that is a JSON object (`ok`, `error` and the call's values).
struct ServiceReply {
    bool reached = false;       // a whole reply came (its status may still be an error)
    int status = 0;             // 0 when no reply came
    bool is_object = false;     // the body is a JSON object
    Json data = Json::object(); // the body object; empty when the body is anything else
    QString client_error;       // the HTTP client's text when no reply came
    // Why the reply holds no envelope: "Could not reach <host>: <client text>" without a reply,
    // "The server answered HTTP <status>." for a body that is not a JSON object; empty otherwise.
    QString failure;

    bool ok() const;                         // `ok` is the boolean true
    QString error() const;                   // the service's `error` text, else `failure`
    QString error_or(const QString &fallback) const; // the service's `error` text, else `fallback`
    QString text(const char *key) const;     // a string member, empty when absent or not text
    bool has_text(const char *key) const;    // a non-empty string member
    bool flag(const char *key) const;        // a member that is the boolean true
    const Json *find(const char *key) const; // a member, or null
    Json value(const char *key) const;       // a member as received, null when absent
    // A member as received for a signal argument: text, number or boolean; invalid when absent or
    // null; other values as their JSON text.
    QVariant variant(const char *key) const;
};

// The deepest nesting of arrays and objects accepted in a reply; the service's answers nest a few
// levels.
inline constexpr int REPLY_MAX_DEPTH = 64;

// A reply body as JSON: discarded when it is not JSON or nests deeper than REPLY_MAX_DEPTH, so that
// no value read from a server is too deep to copy or write out.
Json parse_reply(const QByteArray &body);

// Reads a response as the service's envelope. `request_url` names the host in the message of a
// request that got no reply. A reply cut short (by the network, the byte cap or the sink) counts as
// no reply: its body cannot be trusted.
ServiceReply read_envelope(const HttpResponse &response, const QString &request_url);

// The body as a JSON object, or an empty object when it is anything else (too deep included).
Json json_object_or_empty(const QByteArray &body);

// A JSON string member as text, else empty.
QString json_text(const Json &object, const char *key);

} // namespace vexmira
