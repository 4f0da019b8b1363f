/*
 * Carries each routed request through the same steps: it is logged, then offered to the scripted
 * answers queued for its path, and only when none of them answers does it reach its handler, where
 * an exception becomes a 500. Calls that need a session add a check under the lock, which stays
 * held while their handler runs. The site, TLS and file routes work on the state of one Service.
 * set_addresses must run before serving, because the addresses go into the links handed out. The
 * control endpoints bypass these steps.
 */
#include "core/version.h"
#include "service.h"

#include "crypto.h"
#include "request_reply.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace vexmira::stand_in {

namespace {

constexpr std::size_t MAX_LOG = 20000; // the oldest requests are forgotten beyond this
constexpr std::size_t STREAM_PIECE = 65536; // a streamed body is made in pieces of this size

// Registers `handler` for requests with this method whose path matches `pattern`.
void serve(httplib::Server &server, const std::string &method, const std::string &pattern,
           const httplib::Server::Handler &handler) {
    // A method other than these five registers nothing and reports no error.
    if (method == "GET")
        server.Get(pattern, handler);
    else if (method == "POST")
        server.Post(pattern, handler);
    else if (method == "PUT")
        server.Put(pattern, handler);
    else if (method == "PATCH")
        server.Patch(pattern, handler);
    else if (method == "DELETE")
        server.Delete(pattern, handler);
}

} // namespace

Service::Service() {
    accounts_["demo"] = Account{"demo", "", "Free"};
    accounts_["demo-mfa"] = Account{"demo", base32_decode(DEMO_MFA_SECRET), "Pro"};
    // No lock is needed while the object is being constructed. site_ is still empty, so the
    // release record waits for set_addresses.
    reset_locked();
}

void Service::set_addresses(const std::string &site, const std::string &files) {
    std::lock_guard guard(lock_);
    site_ = site;
    files_ = files;
    // version_record builds its links from site_, so this must follow the assignment above. It
    // also refills packages_, hence the lock.
    latest_ = version_record(VEXMIRA_VERSION, "");
}

// Takes no lock itself, so outside the constructor the caller must hold it. Accounts and addresses
// survive a reset.
void Service::reset_locked() {
    sessions_.clear();
    challenges_.clear();
    uploads_.clear();
    private_keys_.clear();
    shares_.clear();
    frames_.clear();
    frame_codes_.clear();
    frame_tokens_.clear();
    legacy_.clear();
    scripts_.clear();
    log_ = Json::array();
    quota_bytes_ = DEFAULT_QUOTA;
    // Numbering starts over, so the first upload after a reset is obj00001 again; this is only
    // sound because uploads_ was emptied too.
    next_object_ = 1;
    next_frame_ = 1;
    legacy_["sample.png"] = solid_png(320, 200, 0x29, 0xb6, 0xf6);
    add_demo_frames();
    if (!site_.empty())
        latest_ = version_record(VEXMIRA_VERSION, "");
}

// ---- plumbing -------------------------------------------------------------------------------------

void Service::route(httplib::Server &server, const char *server_name, const std::string &method,
                    const std::string &pattern, Handler handler) {
    // server_name is kept as a bare pointer for as long as the server can call this, so it must
    // outlive the server; the install methods pass string literals.
    auto wrapped = [this, server_name, handler](const httplib::Request &req, httplib::Response &res) {
        // Logging comes first so that requests answered by a script also appear in the log.
        log_request(server_name, req);
        if (run_script(req, res))
            return;
        // The HTTP library has no handler for exceptions: a bad request must not end the service.
        try {
            handler(req, res);
        } catch (const std::exception &e) {
            // For example, package reads pace_ms with std::stoull, so pace_ms=abc throws and is
            // answered here.
            fail(res, 500, std::string("The stand-in could not answer: ") + e.what());
        }
    };
    serve(server, method, pattern, wrapped);
}

// httplib uses the first registered pattern that matches, so this must be called after the other
// routes of a server. Because it goes through route, a path without a handler is still logged and
// can still be scripted.
void Service::catch_all(httplib::Server &server, const char *server_name) {
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        route(server, server_name, method, R"(.*)",
              [](const httplib::Request &, httplib::Response &res) { fail(res, 404, "Not found."); });
}

void Service::log_request(const char *server_name, const httplib::Request &req) {
    Json entry = {{"server", server_name}, {"method", req.method}, {"path", req.path}};
    // Cut from the raw target, so the query is logged as it was sent, without decoding.
    const auto query = req.target.find('?');
    entry["query"] = query == std::string::npos ? std::string() : req.target.substr(query + 1);
    Json headers = Json::object();
    for (const auto &[name, value] : req.headers) {
        std::string lower = name;
        // std::tolower is undefined for negative values, so the cast is needed for bytes above 127
        // where char is signed.
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // httplib adds these connection details to the headers itself, so they are kept out of the
        // record of what the client sent.
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
            lower == "local_port")
            continue;
        // Names that differ only in case share one key, and a repeated header keeps only the value
        // visited last.
        headers[lower] = value;
    }
    entry["headers"] = headers;
    entry["body_size"] = req.body.size();
    Json body = Json::parse(req.body, nullptr, false);
    // An empty or non-JSON body is discarded by the parser and leaves only its size in the entry.
    if (!body.is_discarded()) {
        // Passwords stay out of the log.
        if (body.is_object() && body.contains("password"))
            body["password"] = "(hidden)";
        entry["json"] = body;
    }
    if (req.is_multipart_form_data()) {
        // File contents are logged as size and digest, so they can be compared without the log
        // holding the bytes.
        Json parts = Json::array();
        for (const auto &[name, file] : req.files)
            parts.push_back({{"name", file.name},
                             {"filename", file.filename},
                             {"content_type", file.content_type},
                             {"size", file.content.size()},
                             {"sha256", sha256_hex(file.content)}});
        entry["parts"] = parts;
    }
    // Locked only now, so parsing and hashing do not hold up other requests. The lock must be free
    // again on return, because run_script takes it next and std::mutex is not recursive.
    std::lock_guard guard(lock_);
    log_.push_back(entry);
    // Each call adds one entry, so removing one is enough to stay within the limit.
    if (log_.size() > MAX_LOG)
        log_.erase(log_.begin());
}

// Returns true when a script has answered, and false when the normal handler must still run. The
// path must match exactly; scripts_ is not searched by pattern.
bool Service::run_script(const httplib::Request &req, httplib::Response &res) {
    Script script;
    {
        // The script is picked and copied under the lock, but the delay and the answer happen
        // after its release, so a slow script does not block other requests.
        std::lock_guard guard(lock_);
        const auto it = scripts_.find(req.path);
        if (it == scripts_.end())
            return false;
        auto &queue = it->second;
        // The earliest queued script that fits the method wins; those for other methods are passed
        // over and stay queued.
        auto match = std::find_if(queue.begin(), queue.end(), [&](const Script &s) {
            return s.method.empty() || s.method == req.method;
        });
        if (match == queue.end())
            return false;
        script = *match;
        // With times 2 the count drops to 1 on the first request and to 0 on the second, which
        // removes the script. With times 0 the first test fails and it stays. The copy above must
        // come first, since erasing invalidates match.
        if (match->times > 0 && --match->times == 0)
            queue.erase(match);
        if (queue.empty())
            scripts_.erase(it);
    }
    if (script.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
    if (script.status == 0)
        return false; // a pure delay: the normal handler answers afterwards
    res.status = script.status;
    for (const auto &[name, value] : script.headers)
        res.set_header(name, value);
    if (script.stream_bytes == 0) {
        res.set_content(script.body, script.content_type);
        return true;
    }
    // A body of any size, made piece by piece while the client reads it; it ends early when the
    // client hangs up.
    auto piece = std::make_shared<std::string>();
    const std::string unit = script.body.empty() ? std::string("x") : script.body;
    // Only whole units are appended, so the buffer may pass the piece size: "abc" gives 21,846
    // copies, or 65,538 bytes. The providers share this buffer because httplib calls them after
    // this method has returned.
    while (piece->size() < STREAM_PIECE)
        piece->append(unit);
    const std::uint64_t total = script.stream_bytes;
    const std::size_t period = unit.size();
    // The bytes from `offset` on, at most `length` of them, continuing the repeated pattern.
    const auto write_from = [piece, period](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        // Finds where in the pattern this offset falls. With "abc", offset 65536 gives start 1, so
        // the piece begins with "b", right after the "a" that ended the previous one.
        const std::size_t start = offset % period;
        const std::size_t n = std::min(length, piece->size() - start);
        return sink.write(piece->data() + start, n);
    };
    if (script.chunked) {
        res.set_chunked_content_provider(script.content_type, [total, write_from](std::size_t offset,
                                                                                  httplib::DataSink &sink) {
            // A chunked body has no declared length, so the provider itself must signal the end.
            if (offset >= total) {
                sink.done();
                return true;
            }
            // Clipping to what remains makes the body exactly total bytes: with the one-byte unit,
            // 100000 is sent as 65536 and then 34464.
            return write_from(offset, std::size_t(std::min<std::uint64_t>(total - offset, STREAM_PIECE)), sink);
        });
    } else {
        res.set_content_provider(std::size_t(total), script.content_type,
                                 [write_from](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                     // httplib calls again with an advanced offset until the
                                     // declared length is sent, so writing less than length is
                                     // fine.
                                     return write_from(offset, std::min(length, STREAM_PIECE), sink);
                                 });
    }
    return true;
}

void Service::route_signed_in(httplib::Server &server, const char *server_name, const std::string &method,
                              const std::string &pattern, SignedInHandler handler) {
    route(server, server_name, method, pattern, [this, handler](const httplib::Request &req, httplib::Response &res) {
        // Held until the handler returns, so the session cannot change between check and use. A
        // handler registered this way must not lock lock_ again, or it would deadlock.
        std::lock_guard guard(lock_);
        const std::string user = session_user(req);
        if (user.empty())
            return fail(res, 401, "Your session is not valid.");
        (this->*handler)(req, res, user);
    });
}

// ---- routes ---------------------------------------------------------------------------------------

void Service::install_site_routes(httplib::Server &server) {
    install_site_routes_as(server, "site");
}

void Service::install_tls_routes(httplib::Server &server) {
    install_site_routes_as(server, "tls");
}

void Service::install_site_routes_as(httplib::Server &server, const char *s) {
    using namespace std::placeholders;
    route(server, s, "POST", "/v1/auth/login", std::bind(&Service::login, this, _1, _2));
    route(server, s, "POST", "/v1/auth/login/mfa", std::bind(&Service::login_mfa, this, _1, _2));
    // Every cloud call answers 401 without a live session before it looks at anything else.
    const struct {
        const char *method;
        const char *pattern;
        SignedInHandler handler;
    } signed_in[] = {
        {"POST", "/v1/cloud/screenshots", &Service::upload},
        {"GET", R"(/v1/cloud/screenshots/([^/]+))", &Service::object_record},
        {"POST", R"(/v1/cloud/screenshots/([^/]+)/share)", &Service::share},
        {"DELETE", R"(/v1/cloud/screenshots/([^/]+)/share)", &Service::revoke},
        {"GET", "/v1/cloud/files", &Service::list_files},
        {"GET", "/v1/cloud/storage", &Service::storage},
        {"PATCH", R"(/v1/cloud/files/([^/]+)/rename)", &Service::rename},
        {"DELETE", R"(/v1/cloud/files/([^/]+))", &Service::remove},
    };
    for (const auto &r : signed_in)
        route_signed_in(server, s, r.method, r.pattern, r.handler);
    route(server, s, "GET", R"(/s/([^/]+))", std::bind(&Service::shared_page, this, _1, _2));
    route(server, s, "POST", "/api/link", std::bind(&Service::frame_link, this, _1, _2));
    route(server, s, "DELETE", "/api/link", std::bind(&Service::frame_unlink, this, _1, _2));
    route(server, s, "POST", "/api/gallery/add", std::bind(&Service::frame_add, this, _1, _2));
    // Must precede the package pattern, which also matches latest.json and would answer 404
    // because no package has that name.
    route(server, s, "GET", "/downloads/latest.json", std::bind(&Service::latest, this, _1, _2));
    route(server, s, "GET", R"(/downloads/([^/]+))", std::bind(&Service::package, this, _1, _2));
    route(server, s, "GET", "/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            "<html><body><h1>Vexmira stand-in service</h1><p id=\"download\">Downloads are listed in "
            "/downloads/latest.json.</p></body></html>",
            "text/html");
    });
    // The control endpoints are not logged: tests read the log through them.
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        // Registered with serve, not route, so no script can take over a control path. The
        // exception guard therefore has to be repeated here, answering 400.
        const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
            try {
                control(req, res);
            } catch (const std::exception &e) {
                fail(res, 400, std::string("Bad control request: ") + e.what());
            }
        };
        serve(server, method, R"(/_control/(.*))", handler);
    }
    catch_all(server, s);
}

void Service::install_file_routes(httplib::Server &server) {
    using namespace std::placeholders;
    route(server, "files", "GET", R"(/private/([^/]+))", std::bind(&Service::private_file, this, _1, _2));
    route(server, "files", "GET", R"(/legacy/([^/]+))", std::bind(&Service::legacy_file, this, _1, _2));
    catch_all(server, "files");
}

} // namespace vexmira::stand_in
