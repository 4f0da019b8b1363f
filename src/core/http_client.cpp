/*
 * Performs blocking HTTP requests through libcurl's easy interface. One call to perform makes a
 * handle, translates the request into options, runs the transfer and turns its outcome into a
 * response. While it runs, libcurl calls back on the same thread for header lines, body blocks and
 * progress; these callbacks share one Transfer record, through which they fill the response and
 * note why they ended a transfer. The library's functions are reached through a table loaded once
 * per process, which has to be checked before anything else is called.
 */
#include "core/http_client.h"

#include <QUrl>

#include "core/curl_api.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace vexmira {

namespace {

// Shared by the whole process: running transfers see it at their next progress call, and new ones
// are refused until allow_transfers() clears it.
std::atomic_bool all_aborted{false};

// The loaded library's functions; only called once `curl_api()` has said the library is loaded.
const CurlApi &lib() {
    return curl_api().api;
}

bool cancel_asked(const HttpRequest &q) {
    return all_aborted.load() || (q.cancel && q.cancel->load());
}

// The state shared by perform and the libcurl callbacks. It lives on perform's stack and owns
// nothing; the pointers stay valid because easy_perform returns before perform does.
struct Transfer {
    const HttpRequest *request = nullptr;
    HttpResponse *response = nullptr;
    CURL *handle = nullptr;
    qint64 cap_hit = 0;            // the cap that ended the transfer
    QString refused_redirect;      // why a redirect was not followed
    // The read time-out: the moment bytes last moved, once connected.
    bool connected = false;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point last_move;
    bool idle_expired = false;
};

// Ends the transfer when no byte has moved for the read time-out. curl's own low-speed check averages
// over several seconds and counts the request body, so a slow answer to a POST would run past it.
int on_progress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    // A non-zero return makes libcurl abort the transfer, so the reason is noted first for perform
    // to choose its message by.
    auto *t = static_cast<Transfer *>(user);
    if (cancel_asked(*t->request)) {
        t->response->cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Until a connection stands, the connect time-out governs. The idle clock starts only here, so
    // time spent connecting is not charged to the read time-out.
    if (!t->connected) {
        curl_off_t connect_time = 0;
        lib().easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connect_time);
        if (connect_time <= 0 && dlnow + ulnow == 0)
            return 0;
        t->connected = true;
        t->moved = dlnow + ulnow;
        t->last_move = now;
        return 0;
    }
    // Both directions are summed, so a long upload counts as activity. With a read time-out of 30
    // seconds and the sum unchanged since second 10, the first progress call from second 40 on
    // ends the transfer.
    if (dlnow + ulnow != t->moved) {
        t->moved = dlnow + ulnow;
        t->last_move = now;
        return 0;
    }
    if (now - t->last_move >= std::chrono::seconds(t->request->read_timeout_s)) {
        t->idle_expired = true;
        return 1;
    }
    return 0;
}

bool status_is_success(CURL *handle) {
    long code = 0;
    lib().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code < 300;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    HttpResponse &r = *t->response;
    const HttpRequest &q = *t->request;
    // The block is counted before it is delivered, so one that crosses the cap is dropped whole:
    // with a cap of 100000, 98304 bytes received and 16384 arriving, the total of 114688 ends the
    // transfer.
    r.received += qint64(n);
    if (q.max_bytes && r.received > *q.max_bytes) {
        r.cap_exceeded = true;
        t->cap_hit = *q.max_bytes;
        return CURL_WRITEFUNC_ERROR;
    }
    // The sink gets the body of a 2xx reply only. An error reply is collected in `body` instead,
    // so its text stays readable and does not end up in a download.
    if (q.sink && status_is_success(t->handle)) {
        if (!q.sink(data, n)) {
            r.sink_stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
    // This second cap bounds what is held in memory; bytes that went to a sink are not in `body`
    // and do not count towards it.
    if (r.body.size() + qint64(n) > q.max_body_bytes) {
        r.cap_exceeded = true;
        t->cap_hit = q.max_body_bytes;
        return CURL_WRITEFUNC_ERROR;
    }
    r.body.append(data, qsizetype(n));
    return n;
}

bool is_followed_redirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Why the redirect from the handle's current address to `location` must not be followed; empty when
// it may be.
QString redirect_refusal(CURL *handle, const QByteArray &location) {
    // While headers arrive, the effective address is that of the current hop, not of the original
    // request. A request that began as http and was led to https is thus also kept from falling
    // back.
    char *current = nullptr;
    if (lib().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current)
        return QStringLiteral("The address of a redirect could not be read.");
    const QUrl from = QUrl::fromEncoded(current);
    // A relative location such as "/b" takes its scheme from the current address and passes; one
    // that starts with "http:" is refused when the current hop is https.
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("The server redirected a secure (https) request to an insecure address; "
                              "the redirect was refused.");
    return {};
}

size_t on_header(char *data, size_t size, size_t count, void *user) {
    // libcurl hands over one header line per call, the status line and the closing blank line
    // included. Returning anything but the full size ends the transfer.
    auto *t = static_cast<Transfer *>(user);
    HttpResponse *r = t->response;
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.isEmpty()) {
        // The end of one reply's header block.
        long code = 0;
        lib().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (t->request->follow_redirects && is_followed_redirect(code)) {
            t->refused_redirect = redirect_refusal(t->handle, r->header("location"));
            if (!t->refused_redirect.isEmpty())
                return 0; // ends the transfer before the next hop is asked
        }
        // This runs for each header block, so the callback can be called several times in a
        // request, with a redirect's status before the final one.
        if (t->request->on_headers)
            t->request->on_headers(int(code), r->headers);
        return n;
    }
    if (line.startsWith("HTTP/")) {
        // A new reply begins (after a redirect or an interim answer): only the last one counts.
        r->headers.clear();
        return n;
    }
    // Names are stored in lower case, which HttpResponse::header relies on. A line with no colon,
    // or with nothing before it, is skipped.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        r->headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    return n;
}

// The deleters go through the function table as well, because the library's functions may exist
// only there. They run only for objects the loaded library made.
struct CurlDeleter {
    void operator()(CURL *h) const { lib().easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { lib().slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime *m) const { lib().mime_free(m); }
};

} // namespace

const CurlLoad &curl_api() {
    static std::once_flag once;
    static CurlLoad load;
    // Threads that arrive during the first call wait for it, so none sees a half-filled table or
    // runs the global set-up twice. A failed load is remembered and not tried again.
    std::call_once(once, [] {
        load = load_curl_api(CURL_LIBRARY_FILE);
        if (load.loaded)
            load.api.global_init(CURL_GLOBAL_DEFAULT);
    });
    return load;
}

void http_global_init() {
    (void)curl_api();
}

void HttpRequest::set_header(const QByteArray &name, const QByteArray &value) {
    // Replacing a match of any letter case keeps set_json from adding a second Content-Type beside
    // one the caller has set.
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void HttpRequest::set_json(const Json &value) {
    // dump() throws on text that is not valid UTF-8; the body and the headers are then still as
    // they were.
    body = QByteArray::fromStdString(value.dump());
    set_header("Content-Type", "application/json");
}

HttpRequest HttpRequest::get(const QString &url) {
    HttpRequest r;
    r.url = url;
    return r;
}

HttpRequest HttpRequest::json(const QByteArray &method, const QString &url, const Json &value) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.set_json(value);
    return r;
}

QByteArray HttpResponse::header(const QByteArray &name) const {
    const QByteArray wanted = name.toLower();
    // When a header was sent more than once, the first one is returned.
    for (const auto &h : headers) {
        if (h.first == wanted)
            return h.second;
    }
    return {};
}

HttpResponse HttpClient::perform(const HttpRequest &q) const {
    HttpResponse r;
    // This check has to come first: without a loaded library the table's pointers are null, and
    // every lib() call below would go through one.
    if (const CurlLoad &curl = curl_api(); !curl.loaded) {
        r.error = curl.error;
        return r;
    }
    // Progress calls begin only with the transfer, so a request cancelled beforehand is caught
    // here without opening a connection.
    if (cancel_asked(q)) {
        r.cancelled = true;
        r.error = QStringLiteral("The transfer was cancelled.");
        return r;
    }
    std::unique_ptr<CURL, CurlDeleter> handle(lib().easy_init());
    if (!handle) {
        r.error = QStringLiteral("The HTTP client could not start.");
        return r;
    }
    CURL *h = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.request = &q;
    transfer.response = &r;
    transfer.handle = h;

    // Every setting matters: one the library refuses ends the call before anything is sent.
    CURLcode set_failed = CURLE_OK;
    const char *failed_setting = nullptr;
    // Keeps the first refusal and skips the settings after it, so the calls below need no checks
    // of their own. easy_setopt is variadic and reads its argument by the option's type, which is
    // why numbers are passed as long or curl_off_t and never as plain int.
    const auto set = [&](CURLoption option, auto value, const char *name) {
        if (set_failed != CURLE_OK)
            return;
        const CURLcode c = lib().easy_setopt(h, option, value);
        if (c != CURLE_OK) {
            set_failed = c;
            failed_setting = name;
        }
    };
    const auto failed = [&r](const QString &what) {
        r.error = QStringLiteral("The request could not be prepared: ") + what;
        return r;
    };

    // The library reads 0 as its own default of minutes: a time-out below one second is a mistake.
    if (q.connect_timeout_s < 1 || q.read_timeout_s < 1)
        return failed(QStringLiteral("the time-outs must be at least one second."));

    const QByteArray url = q.url.toUtf8();
    // Decided from the first address; it limits the protocols that redirects may use.
    const bool secure = QUrl(q.url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    set(CURLOPT_ERRORBUFFER, error_buffer, "error buffer");
    set(CURLOPT_URL, url.constData(), "address");
    set(CURLOPT_NOSIGNAL, 1L, "no signals");
    set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols");
    // From https, every further hop must be https too.
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https", "redirect protocols");
    set(CURLOPT_UNRESTRICTED_AUTH, 0L, "credentials to the first host only");
    set(CURLOPT_CONNECTTIMEOUT_MS, long(q.connect_timeout_s) * 1000L, "connect time-out");
    set(CURLOPT_LOW_SPEED_LIMIT, 1L, "read time-out");
    set(CURLOPT_LOW_SPEED_TIME, long(q.read_timeout_s), "read time-out");
    set(CURLOPT_FOLLOWLOCATION, q.follow_redirects ? 1L : 0L, "redirects");
    set(CURLOPT_MAXREDIRS, 10L, "redirect limit");
    set(CURLOPT_SSL_VERIFYPEER, 1L, "certificate check");
    set(CURLOPT_SSL_VERIFYHOST, 2L, "host name check");
    // The library does not read this variable by itself, so it is passed on here; when it is
    // unset, the built-in certificate location stays in force.
    const QByteArray ca_file = qgetenv("SSL_CERT_FILE");
    if (!ca_file.isEmpty())
        set(CURLOPT_CAINFO, ca_file.constData(), "certificate file");
    set(CURLOPT_WRITEFUNCTION, on_body, "body reader");
    set(CURLOPT_WRITEDATA, &transfer, "body reader");
    set(CURLOPT_HEADERFUNCTION, on_header, "header reader");
    set(CURLOPT_HEADERDATA, &transfer, "header reader");
    set(CURLOPT_XFERINFOFUNCTION, on_progress, "progress");
    set(CURLOPT_XFERINFODATA, &transfer, "progress");
    set(CURLOPT_NOPROGRESS, 0L, "progress");
    // A larger buffer hands the sink bigger blocks in fewer calls.
    if (q.sink)
        set(CURLOPT_BUFFERSIZE, 65536L, "buffer size");

    // Headers: the caller's, and an empty Expect so large bodies go out without waiting for an
    // interim answer that small servers never send. A line break in a header would start another one.
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    const auto append = [&header_list](const QByteArray &line) {
        // On failure the append returns null and leaves the old list intact, so `header_list`
        // still owns it and frees it.
        curl_slist *longer = lib().slist_append(header_list.get(), line.constData());
        if (!longer)
            return false;
        (void)header_list.release(); // the list grew in place; `longer` heads it
        header_list.reset(longer);
        return true;
    };
    for (const auto &[name, value] : q.headers) {
        // libcurl takes "Name:" as an order to drop that header; "Name;" is its way to send one
        // with an empty value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        // A zero byte is refused too, as the line is passed on as a C string and would be cut
        // there.
        if (name.isEmpty() || line.contains('\r') || line.contains('\n') || line.contains('\0'))
            return failed(QStringLiteral("the header \"%1\" is not a single line.").arg(QString::fromLatin1(name)));
        if (!append(line))
            return failed(QStringLiteral("out of memory."));
    }
    if (!append("Expect:"))
        return failed(QStringLiteral("out of memory."));
    set(CURLOPT_HTTPHEADER, header_list.get(), "headers");

    // libcurl keeps a pointer to the form and does not copy it, so the owner is declared out here
    // to live until the transfer is over.
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    // Form parts win over a plain body when both are given. For a plain body the size is set
    // first, because COPYPOSTFIELDS copies that many bytes at once and the body may contain zero
    // bytes.
    if (!q.parts.empty()) {
        mime.reset(lib().mime_init(h));
        if (!mime)
            return failed(QStringLiteral("out of memory."));
        for (const HttpPart &p : q.parts) {
            curl_mimepart *part = lib().mime_addpart(mime.get());
            CURLcode c = part ? CURLE_OK : CURLE_OUT_OF_MEMORY;
            if (c == CURLE_OK)
                c = lib().mime_name(part, p.name.constData());
            if (c == CURLE_OK)
                c = lib().mime_data(part, p.data.constData(), size_t(p.data.size()));
            if (c == CURLE_OK && !p.filename.isEmpty())
                c = lib().mime_filename(part, p.filename.constData());
            if (c == CURLE_OK && !p.content_type.isEmpty())
                c = lib().mime_type(part, p.content_type.constData());
            if (c != CURLE_OK)
                return failed(QStringLiteral("the form part \"%1\": %2")
                                  .arg(QString::fromUtf8(p.name), QString::fromUtf8(lib().easy_strerror(c))));
        }
        set(CURLOPT_MIMEPOST, mime.get(), "form");
    } else if (q.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(q.body->size()), "body size");
        set(CURLOPT_COPYPOSTFIELDS, q.body->constData(), "body");
    }
    // A form or body has already made the request a POST, so a POST with content needs nothing
    // more, while a PUT with a body only has its verb changed. HEAD needs its own option, or
    // libcurl would wait for a body that never comes.
    const QByteArray method = q.method.toUpper();
    if (method == "GET" && !q.body && q.parts.empty())
        set(CURLOPT_HTTPGET, 1L, "method");
    else if (method == "HEAD")
        set(CURLOPT_NOBODY, 1L, "method");
    else if (method != "POST" || (!q.body && q.parts.empty()))
        set(CURLOPT_CUSTOMREQUEST, method.constData(), "method");
    if (method == "POST" && !q.body && q.parts.empty()) {
        // A POST without a body: an empty one, announced as such.
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0), "body size");
        set(CURLOPT_COPYPOSTFIELDS, "", "body");
    }
    // An option unknown to an older library, or left out of its build, ends the call here, before
    // anything is sent.
    if (set_failed != CURLE_OK)
        return failed(QStringLiteral("the %1 setting was refused (%2).")
                          .arg(QString::fromLatin1(failed_setting), QString::fromUtf8(lib().easy_strerror(set_failed))));

    // Blocks until the transfer ends; the callbacks above run inside this call.
    const CURLcode code = lib().easy_perform(h);
    long status = 0;
    lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The status stays 0 when no reply arrived. An HTTP error such as 404 is still CURLE_OK here,
    // so it sets `status` but no error text.
    r.status = int(status);
    r.reached = status > 0;
    if (code != CURLE_OK) {
        // The reasons noted by the callbacks come before libcurl's own text, which would only say
        // that a callback ended the transfer. Stops by a cap, the sink or a cancel leave `reached`
        // as the status set it.
        if (r.cap_exceeded)
            r.error = QStringLiteral("The reply is larger than %1 bytes.").arg(transfer.cap_hit);
        else if (!transfer.refused_redirect.isEmpty())
            r.error = transfer.refused_redirect;
        else if (r.sink_stopped)
            r.error = QStringLiteral("The transfer was stopped.");
        else if (r.cancelled)
            r.error = QStringLiteral("The transfer was cancelled.");
        else if (transfer.idle_expired)
            r.error =
                QStringLiteral("Operation too slow. Less than 1 bytes/sec transferred the last %1 seconds")
                    .arg(q.read_timeout_s);
        else
            r.error = QString::fromUtf8(error_buffer[0] ? error_buffer : lib().easy_strerror(code)).trimmed();
        // A reply cut short by the network counts as no reply: its body cannot be trusted.
        if (!r.cap_exceeded && !r.sink_stopped && !r.cancelled)
            r.reached = false;
    }
    return r;
}

void abort_all_transfers() {
    all_aborted = true;
}

void allow_transfers() {
    all_aborted = false;
}

QString could_not_reach(const QString &host, const QString &client_text) {
    return QStringLiteral("Could not reach ") + host + QStringLiteral(": ") + client_text;
}

QString host_of(const QString &url) {
    // Gives the bare host, without port or path, and an empty string when the address has none.
    return QUrl(url).host();
}

} // namespace vexmira
