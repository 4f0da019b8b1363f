/*
 * Connects cpp-httplib to the server's own Request and Reply. For each request a handler lambda
 * copies the head, feeds any body through a BodyReader, lets the router answer, calls the access
 * log and turns the Reply into the library's response. A body that is refused gets its error reply
 * at once and reaches neither router nor log. use_tls has to come before bind, because bind calls
 * install, which makes a plain server only when none exists yet. run and stop then act on that
 * same server.
 */
#include "listener.h"

#include "body_reader.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

std::string lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be cast
    // first.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A request as the router sees it, from what cpp-httplib has read of its head.
Request head_of(const httplib::Request &in, const std::string &server_name, bool tls) {
    Request r;
    r.server = server_name;
    r.tls = tls;
    // A HEAD request takes the GET routes, and handlers and the access log see "GET". The library
    // leaves the body out when it answers HEAD.
    r.method = in.method == "HEAD" ? "GET" : in.method;
    r.path = in.path;
    // Cut from the raw target, so r.query keeps its escapes: "/a?x=%31" gives "x=%31". Only
    // r.params holds decoded values.
    const auto q = in.target.find('?');
    r.query = q == std::string::npos ? std::string() : in.target.substr(q + 1);
    r.params = parse_query(r.query);
    r.remote_addr = in.remote_addr;
    for (const auto &[name, value] : in.headers) {
        // The lower-case copy serves the comparison only; the header is kept with the spelling it
        // has in `in`.
        const std::string key = lower(name);
        // cpp-httplib adds the connection's addresses as headers: they are not the client's.
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
            continue;
        r.headers.emplace_back(name, value);
    }
    return r;
}

// A file's bytes sent from an open descriptor, piece by piece.
struct OpenFile {
    // -1 means not opened, and the destructor then has nothing to close.
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Chooses one source for the body: a file wins over a provider, and a provider over the plain
// body. The reply is taken by value so that its provider can be moved out.
void write_reply(Reply reply, httplib::Response &out) {
    out.status = reply.status;
    for (const auto &[name, value] : reply.headers)
        out.set_header(name, value);
    if (!reply.file.empty()) {
        // The library keeps the content callback after this function returns, and std::function
        // needs a copyable callable. The shared pointer lets the copies share one descriptor,
        // closed with the last of them. Opening it here, before anything is sent, still allows a
        // 500.
        auto file = std::make_shared<OpenFile>();
        file->fd = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (file->fd < 0) {
            const Reply missing = error_reply(500, "The server could not read the file.");
            out.status = missing.status;
            out.set_content(missing.body, missing.content_type);
            return;
        }
        out.set_content_provider(std::size_t(reply.file_size), reply.content_type,
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                     char piece[64 * 1024];
                                     // pread takes its position from `offset`, so no file position
                                     // is kept between calls. The library calls again until
                                     // reply.file_size bytes are out: 150,000 bytes go as 65,536,
                                     // 65,536 and 18,928.
                                     const ssize_t n = ::pread(file->fd, piece, std::min(length, sizeof piece),
                                                               off_t(offset));
                                     // End of file or a read error returns false and ends the
                                     // transfer, as when the file is now shorter than file_size.
                                     return n > 0 && sink.write(piece, std::size_t(n));
                                 });
        return;
    }
    if (reply.provider) {
        auto provider = std::make_shared<BodyProvider>(std::move(reply.provider));
        const auto run = [provider](std::size_t offset, httplib::DataSink &sink) {
            // The three functions refer to the library's sink, which is only lent for this call. A
            // provider must not keep the BodySink after it returns.
            BodySink ours;
            ours.write = [&sink](const char *d, std::size_t n) { return sink.write(d, n); };
            ours.writable = [&sink] { return sink.is_writable(); };
            ours.done = [&sink] { sink.done(); };
            return (*provider)(offset, ours);
        };
        // A chunked body ends when the provider calls done(); one with a length ends once the
        // library has sent that many bytes.
        if (reply.chunked)
            out.set_chunked_content_provider(reply.content_type,
                                             [run](std::size_t offset, httplib::DataSink &sink) {
                                                 return run(offset, sink);
                                             });
        else
            out.set_content_provider(std::size_t(reply.length), reply.content_type,
                                     [run](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                         return run(offset, sink);
                                     });
        return;
    }
    // A 302 without a body gets no content type either. Any other status has its content set, even
    // when the body is empty.
    if (!reply.body.empty() || reply.status != 302)
        out.set_content(reply.body, reply.content_type);
}

} // namespace

// The router is held by reference: it must outlive the listener, and its routes and filters must
// be complete before run(), since the worker threads read them without a lock.
Listener::Listener(std::string server_name, const Router &router, Limits limits, AccessLog log)
    : server_name_(std::move(server_name)), router_(router), limits_(std::move(limits)), log_(std::move(log)) {}

// Defined here because the header only forward-declares httplib::Server, and unique_ptr needs the
// complete type to delete it.
Listener::~Listener() = default;

// server_ and tls_ change only once the certificate and key have loaded. After false, a bind would
// set up a plain HTTP server, so the caller has to check the result.
bool Listener::use_tls(const std::string &cert_file, const std::string &key_file) {
    auto tls = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    if (!tls->is_valid())
        return false;
    server_ = std::move(tls);
    tls_ = true;
    return true;
}

void Listener::install() {
    if (!server_)
        server_ = std::make_unique<httplib::Server>();
    httplib::Server &s = *server_;
    // Our own reader enforces the body limit with the envelope; the library's must not cut in first.
    s.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    s.set_read_timeout(limits_.read_timeout_s, 0);
    s.set_write_timeout(limits_.write_timeout_s, 0);
    s.set_keep_alive_timeout(limits_.keep_alive_s);
    // At least one worker, even when the limit is zero or negative. The library owns and deletes
    // the pool returned by the factory.
    const int threads = std::max(1, limits_.threads);
    s.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };

    // The last stage of both handlers, which copy this lambda because it is a local of install.
    // The log runs before write_reply since the reply is moved away there, so `ms` covers filters
    // and handler but not the sending of the body.
    const auto answer = [this](Request &request, httplib::Response &out) {
        const auto started = std::chrono::steady_clock::now();
        Reply reply = router_.dispatch(request);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (log_)
            log_(request, reply, ms);
        write_reply(std::move(reply), out);
    };
    // Here the library has already read any body into in.body, so it is fed to the reader in one
    // piece.
    const auto without_body = [this, answer](const httplib::Request &in, httplib::Response &out) {
        Request request = head_of(in, server_name_, tls_);
        if (!in.body.empty()) {
            BodyReader reader(request, limits_);
            if (!reader.feed(in.body.data(), in.body.size()) || !reader.finish())
                return write_reply(error_reply(reader.status(), reader.error()), out);
        }
        answer(request, out);
    };
    const auto with_body = [this, answer](const httplib::Request &in, httplib::Response &out,
                                          const httplib::ContentReader &content) {
        Request request = head_of(in, server_name_, tls_);
        const std::string length = in.get_header_value("Content-Length");
        // A length equal to the limit passes. strtoull returns its maximum on overflow, so a
        // number too long to hold is refused as well.
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > limits_.max_body_bytes) {
            // Refused before a byte of the body is read: the connection cannot be reused.
            Reply refused = error_reply(413, "The upload is too large.");
            // Set by hand because this reply does not come from Router::dispatch, which adds the
            // header to its own replies.
            refused.set_header("Connection", "close");
            refused.set_header("X-Content-Type-Options", "nosniff");
            return write_reply(std::move(refused), out);
        }
        // The reader fills `request`, so finish() has to succeed before the request is handed to
        // `answer`.
        BodyReader reader(request, limits_);
        // The HTTP library splits a multipart body into its parts itself.
        const bool has_body = in.has_header("Content-Length") || in.has_header("Transfer-Encoding");
        // With neither header there is no body to wait for, and only finish() runs. In the
        // multipart case the library announces a part through the first callback before its data
        // reaches the second. A callback that returns false stops the reading.
        const bool read =
            !has_body ? true
            : in.is_multipart_form_data()
                ? content(
                      [&reader](const httplib::MultipartFormData &part) {
                          return reader.start_part(part.name, part.filename, part.content_type);
                      },
                      [&reader](const char *data, std::size_t n) { return reader.feed_part(data, n); })
                : content([&reader](const char *data, std::size_t n) { return reader.feed(data, n); });
        // finish() is skipped when reading failed. A reader status of 0 means that the reader
        // refused nothing and the transfer itself broke off, hence the general 400.
        if (!read || !reader.finish()) {
            Reply refused = error_reply(reader.status() ? reader.status() : 400,
                                        reader.status() ? reader.error() : "The request body could not be read.");
            // Part of the body may still be unread on the connection, and it would be taken for
            // the start of the next request.
            refused.set_header("Connection", "close");
            refused.set_header("X-Content-Type-Options", "nosniff");
            return write_reply(std::move(refused), out);
        }
        // A multipart body's size is what came on the wire, not the sum of its parts.
        if (request.multipart && !length.empty())
            request.body_size = std::strtoull(length.c_str(), nullptr, 10);
        answer(request, out);
    };
    // The patterns match every path: here the method only decides how the body is read, and the
    // router does the real matching.
    s.Get(".*", without_body);
    s.Options(".*", without_body);
    s.Post(".*", with_body);
    s.Put(".*", with_body);
    s.Patch(".*", with_body);
    s.Delete(".*", with_body);
    // Router::dispatch already turns standard exceptions from filters and handlers into replies,
    // so this catches what is thrown outside it, such as while a body is read, or what is not a
    // std::exception. The reason goes to stderr and the client gets a fixed text.
    s.set_exception_handler([](const httplib::Request &, httplib::Response &out, std::exception_ptr e) {
        std::string why = "unknown";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            why = x.what();
        } catch (...) {
        }
        std::fprintf(stderr, "vexmira-cloud: a request failed: %s\n", why.c_str());
        write_reply(error_reply(500, "The server could not answer."), out);
    });
    // Runs for error statuses. A body set by write_reply is kept; an empty one, as when the
    // library itself rejects a request, gets the failure envelope.
    s.set_error_handler([](const httplib::Request &, httplib::Response &out) {
        if (out.body.empty()) {
            const Reply r = error_reply(out.status, out.status == 413 ? "The request is too large."
                                                                      : "The request could not be read.");
            out.set_content(r.body, r.content_type);
        }
    });
}

// install() comes first so that the handlers and limits are in place before a connection can
// arrive.
int Listener::bind(const std::string &host, int port) {
    install();
    if (port == 0)
        return server_->bind_to_any_port(host);
    return server_->bind_to_port(host, port) ? port : -1;
}

// Blocks its thread, so stop() has to come from another one. Needs a successful bind first, as
// server_ is not checked.
void Listener::run() {
    server_->listen_after_bind();
}

void Listener::stop() {
    if (server_)
        server_->stop();
}

} // namespace vexmira::cloud
