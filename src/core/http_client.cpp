#include "core/http_client.h"

#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace vexmira {

namespace {

std::once_flag global_once;
std::atomic_bool all_aborted{false};

bool cancel_asked(const HttpRequest &q) {
    return all_aborted.load() || (q.cancel && q.cancel->load());
}

struct Transfer {
    const HttpRequest *request = nullptr;
    HttpResponse *response = nullptr;
    CURL *handle = nullptr;
    // The read time-out: the moment bytes last moved, once connected.
    bool connected = false;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point last_move;
    bool idle_expired = false;
};

// Ends the transfer when no byte has moved for the read time-out. curl's own low-speed check averages
// over several seconds and counts the request body, so a slow answer to a POST would run past it.
int on_progress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto *t = static_cast<Transfer *>(user);
    if (cancel_asked(*t->request)) {
        t->response->cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!t->connected) {
        curl_off_t connect_time = 0;
        curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connect_time);
        if (connect_time <= 0 && dlnow + ulnow == 0)
            return 0;
        t->connected = true;
        t->moved = dlnow + ulnow;
        t->last_move = now;
        return 0;
    }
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
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code < 300;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    HttpResponse &r = *t->response;
    const HttpRequest &q = *t->request;
    r.received += qint64(n);
    if (q.max_bytes && r.received > *q.max_bytes) {
        r.cap_exceeded = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (q.sink && status_is_success(t->handle)) {
        if (!q.sink(data, n)) {
            r.sink_stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
    r.body.append(data, qsizetype(n));
    return n;
}

size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    HttpResponse *r = t->response;
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.isEmpty()) {
        // The end of one reply's header block.
        if (t->request->on_headers) {
            long code = 0;
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
            t->request->on_headers(int(code), r->headers);
        }
        return n;
    }
    if (line.startsWith("HTTP/")) {
        // A new reply begins (after a redirect or an interim answer): only the last one counts.
        r->headers.clear();
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        r->headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    return n;
}

struct CurlDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};

} // namespace

void http_global_init() {
    std::call_once(global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void HttpRequest::set_header(const QByteArray &name, const QByteArray &value) {
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void HttpRequest::set_json(const Json &value) {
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
    for (const auto &h : headers) {
        if (h.first == wanted)
            return h.second;
    }
    return {};
}

HttpResponse HttpClient::perform(const HttpRequest &q) const {
    http_global_init();
    HttpResponse r;
    if (cancel_asked(q)) {
        r.cancelled = true;
        r.error = QStringLiteral("The transfer was cancelled.");
        return r;
    }
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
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

    const QByteArray url = q.url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(q.connect_timeout_s) * 1000L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(q.read_timeout_s));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, q.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (q.sink)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);

    // Headers: the caller's, and an empty Expect so large bodies go out without waiting for an
    // interim answer that small servers never send.
    curl_slist *list = nullptr;
    for (const auto &[name, value] : q.headers) {
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        list = curl_slist_append(list, line.constData());
    }
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!q.parts.empty()) {
        mime.reset(curl_mime_init(h));
        for (const HttpPart &p : q.parts) {
            curl_mimepart *part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.constData());
            curl_mime_data(part, p.data.constData(), size_t(p.data.size()));
            if (!p.filename.isEmpty())
                curl_mime_filename(part, p.filename.constData());
            if (!p.content_type.isEmpty())
                curl_mime_type(part, p.content_type.constData());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (q.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(q.body->size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, q.body->constData());
    }
    const QByteArray method = q.method.toUpper();
    if (method == "GET" && !q.body && q.parts.empty())
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (method != "POST" || (!q.body && q.parts.empty()))
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    if (method == "POST" && !q.body && q.parts.empty()) {
        // A POST without a body: an empty one, announced as such.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, "");
    }

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    r.reached = status > 0;
    if (code != CURLE_OK) {
        if (r.cap_exceeded)
            r.error = QStringLiteral("The reply is larger than %1 bytes.").arg(*q.max_bytes);
        else if (r.sink_stopped)
            r.error = QStringLiteral("The transfer was stopped.");
        else if (r.cancelled)
            r.error = QStringLiteral("The transfer was cancelled.");
        else if (transfer.idle_expired)
            r.error =
                QStringLiteral("Operation too slow. Less than 1 bytes/sec transferred the last %1 seconds")
                    .arg(q.read_timeout_s);
        else
            r.error = QString::fromUtf8(error_buffer[0] ? error_buffer : curl_easy_strerror(code)).trimmed();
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
    return QUrl(url).host();
}

} // namespace vexmira
