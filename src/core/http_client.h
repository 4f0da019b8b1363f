#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vexmira {

using Json = nlohmann::ordered_json;

// The most bytes of a reply kept in memory (`HttpResponse::body`) unless the request allows more: far
// more than any JSON answer of the service needs.
inline constexpr qint64 REPLY_MAX_BYTES = 4 * 1024 * 1024;

// Loads (on Linux) and prepares the HTTP library for the whole process, once, on whichever thread calls
// first; `HttpClient::perform` calls it, so a program that never makes a request never loads it. When
// the library cannot be loaded every request fails with the reason as its error.
void http_global_init();

// One file part of a multipart form.
struct HttpPart {
    QByteArray name;
    QByteArray filename; // empty: a plain form field
    QByteArray content_type;
    QByteArray data;
};

// One request, made in full by the caller. Headers are sent as given: nothing adds an
// Authorization header or a user agent behind the caller's back.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body; // sent as is (with the Content-Type header the caller gives)
    std::vector<HttpPart> parts;    // when not empty: a multipart/form-data body instead
    int connect_timeout_s = 30;
    // The reply is abandoned when no byte moves for this long (waiting for the answer included).
    int read_timeout_s = 30;
    bool follow_redirects = false;
    // Streaming: receives the body of a 2xx reply chunk by chunk instead of `HttpResponse::body`;
    // returning false abandons the transfer. Bodies of other replies still go to `body`.
    std::function<bool(const char *data, std::size_t size)> sink;
    // When more than this many body bytes arrive, the transfer is abandoned (`cap_exceeded`).
    std::optional<qint64> max_bytes;
    // When more than this many bytes would be kept in `HttpResponse::body`, the transfer is abandoned
    // (`cap_exceeded`). Streamed bytes do not count.
    qint64 max_body_bytes = REPLY_MAX_BYTES;
    // When given, the transfer is abandoned as soon as the flag turns true (`cancelled`), also while no
    // byte arrives. The flag must outlive the call.
    const std::atomic_bool *cancel = nullptr;
    // Called with the status and headers (names in lower case) of each reply once they are in, before
    // its body.
    std::function<void(int status, const std::vector<std::pair<QByteArray, QByteArray>> &headers)> on_headers;

    void set_header(const QByteArray &name, const QByteArray &value);
    // A JSON body with its content type; an empty object is sent as "{}".
    void set_json(const Json &value);
    void set_bearer(const QString &token) { set_header("Authorization", "Bearer " + token.toUtf8()); }
    void set_user_agent(const QString &agent) { set_header("User-Agent", agent.toUtf8()); }

    static HttpRequest get(const QString &url);
    static HttpRequest json(const QByteArray &method, const QString &url, const Json &value);
};

struct HttpResponse {
    bool reached = false; // a reply came (its status may still be an error)
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names in lower case, of the last reply
    QByteArray body;
    QString error;             // the client's own text when the transfer failed
    bool cap_exceeded = false; // the body went past `max_bytes` or `max_body_bytes`
    bool sink_stopped = false; // the sink asked to stop
    bool cancelled = false;    // the caller's cancel flag ended the transfer
    qint64 received = 0;       // body bytes received (streamed or not)

    // True when a reply came, was read in full, and was not cut by the cap, the sink or a cancel.
    bool complete() const { return reached && error.isEmpty(); }
    QByteArray header(const QByteArray &name) const; // first value, name in any case; empty if none
};

// A synchronous HTTP(S) client. Every call uses a fresh handle, so one client may serve any number of
// threads at once. TLS certificates are verified against the system's store (or the file named by
// SSL_CERT_FILE, as for every OpenSSL program); proxies come from the environment; only http and https
// are spoken. Redirects never lead from https to http, and an Authorization header goes only to the
// scheme, host and port of the request's own address. A header with a line break or a setting the HTTP
// library refuses fails the call before anything is sent.
class HttpClient {
public:
    HttpResponse perform(const HttpRequest &request) const;
};

// Ends every transfer of the process, those running and those that start later, as if each had its
// own cancel flag turned true; `allow_transfers` lets new ones run again. Quitting uses it so that no
// worker keeps the program waiting for a service that stopped answering.
void abort_all_transfers();
void allow_transfers();

// "Could not reach <host>: <text>".
QString could_not_reach(const QString &host, const QString &client_text);

// The host name of an address ("cloud.vexmira.com" of "https://cloud.vexmira.com/v1/...").
QString host_of(const QString &url);

} // namespace vexmira
