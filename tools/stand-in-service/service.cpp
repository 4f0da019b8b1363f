#include "core/version.h"
#include "service.h"

#include "crypto.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace vexmira::stand_in {

namespace {

constexpr std::uint64_t DEFAULT_QUOTA = 100ull * 1024 * 1024;
constexpr int SESSION_DAYS = 30;
constexpr int FREE_PLAN_DAYS = 30;
constexpr std::size_t MAX_LOG = 20000; // the oldest requests are forgotten beyond this

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void reply(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void fail(httplib::Response &res, int status, const std::string &error) {
    reply(res, status, Json{{"ok", false}, {"error", error}});
}

// The request's JSON object, or null when the body is not one.
Json body_object(const httplib::Request &req) {
    Json v = Json::parse(req.body, nullptr, false);
    return v.is_object() ? v : Json();
}

std::string text_member(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string bearer(const httplib::Request &req) {
    const std::string value = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : std::string();
}

std::string object_type_of(const std::string &content_type) {
    if (content_type.rfind("image/", 0) == 0)
        return "SCREENSHOT";
    if (content_type.rfind("video/", 0) == 0)
        return "RECORDING";
    return "FILE";
}

// The upload with this id (and, when `owner` is given, that owner), or end() when there is none.
template <class Uploads>
auto find_upload(Uploads &uploads, const std::string &id, const std::string *owner = nullptr) {
    return std::find_if(uploads.begin(), uploads.end(),
                        [&](const auto &u) { return u.id == id && (!owner || u.owner == *owner); });
}

// Registers `handler` for requests with this method whose path matches `pattern`.
void serve(httplib::Server &server, const std::string &method, const std::string &pattern,
           const httplib::Server::Handler &handler) {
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

// Deterministic package bytes for a version, so their digests are stable across runs.
std::string package_bytes(const std::string &name, const std::string &version) {
    std::string data = "Vexmira stand-in package " + name + " for version " + version + "\n";
    while (data.size() < 4096)
        data += data;
    return data;
}

} // namespace

Service::Service() {
    accounts_["demo"] = Account{"demo", "", "Free"};
    accounts_["demo-mfa"] = Account{"demo", base32_decode(DEMO_MFA_SECRET), "Pro"};
    reset_locked();
}

void Service::set_addresses(const std::string &site, const std::string &files) {
    std::lock_guard guard(lock_);
    site_ = site;
    files_ = files;
    latest_ = version_record(VEXMIRA_VERSION, "");
}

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
    next_object_ = 1;
    next_frame_ = 1;
    legacy_["sample.png"] = solid_png(320, 200, 0x29, 0xb6, 0xf6);
    add_demo_frames();
    if (!site_.empty())
        latest_ = version_record(VEXMIRA_VERSION, "");
}

void Service::add_demo_frames() {
    frames_["frame-1"] = Frame{"frame-1", "Living Room", "Demo Resident", "Vexmira Bay", {}};
    frames_["frame-2"] = Frame{"frame-2", "", "Demo Resident", "Harbor Point", {}};
    frame_codes_["FRAME-1111"] = "frame-1";
    frame_codes_["FRAME-2222"] = "frame-2";
    next_frame_ = 3;
}

Json Service::version_record(const std::string &version, const std::string &notes) {
    packages_.clear();
    const std::string deb = "vexmira_" + version + "_amd64.deb";
    const std::string exe = "Vexmira-Setup-" + version + ".exe";
    packages_[deb] = package_bytes(deb, version);
    packages_[exe] = package_bytes(exe, version);
    Json record = {{"version", version}};
    if (!notes.empty())
        record["notes"] = notes;
    record["page"] = site_ + "/#download";
    record["windows"] = {{"url", site_ + "/downloads/" + exe},
                         {"sha256", sha256_hex(packages_[exe])},
                         {"size", packages_[exe].size()}};
    record["linux"] = {{"url", site_ + "/downloads/" + deb},
                       {"sha256", sha256_hex(packages_[deb])},
                       {"size", packages_[deb].size()}};
    return record;
}

// ---- plumbing -------------------------------------------------------------------------------------

void Service::route(httplib::Server &server, const char *server_name, const std::string &method,
                    const std::string &pattern, Handler handler) {
    auto wrapped = [this, server_name, handler](const httplib::Request &req, httplib::Response &res) {
        log_request(server_name, req);
        if (run_script(req, res))
            return;
        // The HTTP library has no handler for exceptions: a bad request must not end the service.
        try {
            handler(req, res);
        } catch (const std::exception &e) {
            fail(res, 500, std::string("The stand-in could not answer: ") + e.what());
        }
    };
    serve(server, method, pattern, wrapped);
}

void Service::catch_all(httplib::Server &server, const char *server_name) {
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        route(server, server_name, method, R"(.*)",
              [](const httplib::Request &, httplib::Response &res) { fail(res, 404, "Not found."); });
}

void Service::log_request(const char *server_name, const httplib::Request &req) {
    Json entry = {{"server", server_name}, {"method", req.method}, {"path", req.path}};
    const auto query = req.target.find('?');
    entry["query"] = query == std::string::npos ? std::string() : req.target.substr(query + 1);
    Json headers = Json::object();
    for (const auto &[name, value] : req.headers) {
        std::string lower = name;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
            lower == "local_port")
            continue;
        headers[lower] = value;
    }
    entry["headers"] = headers;
    entry["body_size"] = req.body.size();
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_discarded()) {
        // Passwords stay out of the log.
        if (body.is_object() && body.contains("password"))
            body["password"] = "(hidden)";
        entry["json"] = body;
    }
    if (req.is_multipart_form_data()) {
        Json parts = Json::array();
        for (const auto &[name, file] : req.files)
            parts.push_back({{"name", file.name},
                             {"filename", file.filename},
                             {"content_type", file.content_type},
                             {"size", file.content.size()},
                             {"sha256", sha256_hex(file.content)}});
        entry["parts"] = parts;
    }
    std::lock_guard guard(lock_);
    log_.push_back(entry);
    if (log_.size() > MAX_LOG)
        log_.erase(log_.begin());
}

bool Service::run_script(const httplib::Request &req, httplib::Response &res) {
    Script script;
    {
        std::lock_guard guard(lock_);
        const auto it = scripts_.find(req.path);
        if (it == scripts_.end())
            return false;
        auto &queue = it->second;
        auto match = std::find_if(queue.begin(), queue.end(), [&](const Script &s) {
            return s.method.empty() || s.method == req.method;
        });
        if (match == queue.end())
            return false;
        script = *match;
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
    res.set_content(script.body, script.content_type);
    return true;
}

std::string Service::session_user(const httplib::Request &req) const {
    const std::string token = bearer(req);
    if (token.empty())
        return {};
    const auto it = sessions_.find(token);
    return it == sessions_.end() ? std::string() : it->second;
}

std::string Service::new_session(const std::string &user, Json &body) {
    const std::string token = random_hex(24);
    sessions_[token] = user;
    body["session_token"] = token;
    body["expires_at"] = iso_time(now_seconds() + SESSION_DAYS * 86400);
    return token;
}

std::uint64_t Service::used_bytes(const std::string &user) const {
    std::uint64_t used = 0;
    for (const Upload &u : uploads_) {
        if (u.owner == user)
            used += u.data.size();
    }
    return used;
}

Json Service::file_record(const Upload &u) const {
    return {{"object_id", u.id},
            {"original_filename", u.filename},
            {"object_type", u.object_type},
            {"content_type", u.content_type},
            {"size_bytes", u.data.size()},
            {"created_at", u.created_at},
            {"expires_at", u.expires_at},
            {"shared", !u.share_tokens.empty()}};
}

// ---- routes ---------------------------------------------------------------------------------------

void Service::install_site_routes(httplib::Server &server) {
    using namespace std::placeholders;
    const char *s = "site";
    route(server, s, "POST", "/v1/auth/login", std::bind(&Service::login, this, _1, _2));
    route(server, s, "POST", "/v1/auth/login/mfa", std::bind(&Service::login_mfa, this, _1, _2));
    route(server, s, "POST", "/v1/cloud/screenshots", std::bind(&Service::upload, this, _1, _2));
    route(server, s, "GET", R"(/v1/cloud/screenshots/([^/]+))",
          std::bind(&Service::object_record, this, _1, _2));
    route(server, s, "POST", R"(/v1/cloud/screenshots/([^/]+)/share)",
          std::bind(&Service::share, this, _1, _2));
    route(server, s, "DELETE", R"(/v1/cloud/screenshots/([^/]+)/share)",
          std::bind(&Service::revoke, this, _1, _2));
    route(server, s, "GET", "/v1/cloud/files", std::bind(&Service::list_files, this, _1, _2));
    route(server, s, "GET", "/v1/cloud/storage", std::bind(&Service::storage, this, _1, _2));
    route(server, s, "PATCH", R"(/v1/cloud/files/([^/]+)/rename)", std::bind(&Service::rename, this, _1, _2));
    route(server, s, "DELETE", R"(/v1/cloud/files/([^/]+))", std::bind(&Service::remove, this, _1, _2));
    route(server, s, "GET", R"(/s/([^/]+))", std::bind(&Service::shared_page, this, _1, _2));
    route(server, s, "POST", "/api/link", std::bind(&Service::frame_link, this, _1, _2));
    route(server, s, "DELETE", "/api/link", std::bind(&Service::frame_unlink, this, _1, _2));
    route(server, s, "POST", "/api/gallery/add", std::bind(&Service::frame_add, this, _1, _2));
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

// ---- sign-in --------------------------------------------------------------------------------------

void Service::login(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string user = trimmed(text_member(body, "username"));
    const std::string password = text_member(body, "password");
    if (user.empty() || password.empty())
        return fail(res, 400, "Username and password are required.");
    std::lock_guard guard(lock_);
    const auto it = accounts_.find(user);
    if (it == accounts_.end() || it->second.password != password)
        return fail(res, 401, "Invalid username or password.");
    if (!it->second.totp_secret.empty()) {
        const std::string challenge = random_hex(16);
        challenges_[challenge] = user;
        return reply(
            res, 200,
            {{"ok", true}, {"authenticated", false}, {"mfa_required", true}, {"challenge_token", challenge}});
    }
    Json out = {{"ok", true}, {"authenticated", true}, {"mfa_required", false}};
    new_session(user, out);
    reply(res, 200, out);
}

void Service::login_mfa(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string challenge = text_member(body, "challenge_token");
    const std::string code = text_member(body, "totp_code");
    std::lock_guard guard(lock_);
    const auto it = challenges_.find(challenge);
    if (challenge.empty() || it == challenges_.end())
        return fail(res, 401, "This sign-in attempt has expired. Please sign in again.");
    const Account &account = accounts_.at(it->second);
    const std::int64_t now = now_seconds();
    bool good = false;
    for (int step = -1; step <= 1; ++step)
        good = good || totp(account.totp_secret, now + step * 30) == code;
    if (!good)
        return fail(res, 401, "Invalid authenticator code.");
    const std::string user = it->second;
    challenges_.erase(it);
    Json out = {{"ok", true}, {"authenticated", true}};
    new_session(user, out);
    reply(res, 200, out);
}

// ---- cloud files ----------------------------------------------------------------------------------

void Service::upload(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    if (!req.has_file("file"))
        return fail(res, 400, "The upload has no file part.");
    const httplib::MultipartFormData file = req.get_file_value("file");
    if (file.filename.empty())
        return fail(res, 400, "The file part has no file name.");
    if (used_bytes(user) + file.content.size() > quota_bytes_)
        return fail(res, 413, "Your Vexmira Cloud storage is full.");
    Upload u;
    char id[32];
    std::snprintf(id, sizeof id, "obj%05d", next_object_++);
    u.id = id;
    u.owner = user;
    u.filename = file.filename;
    u.content_type = file.content_type.empty() ? "application/octet-stream" : file.content_type;
    u.object_type = object_type_of(u.content_type);
    const std::int64_t now = now_seconds();
    u.created_at = iso_time(now);
    const std::string plan = accounts_.at(user).plan;
    u.expires_at = plan == "Free" ? Json(iso_time(now + FREE_PLAN_DAYS * 86400)) : Json();
    u.data = file.content;
    uploads_.push_back(u);
    reply(res, 200,
          {{"ok", true},
           {"object_id", u.id},
           {"plan", plan},
           {"created_at", u.created_at},
           {"expires_at", u.expires_at}});
}

void Service::object_record(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    const std::string key = random_hex(16);
    private_keys_[key] = u->id;
    reply(res, 200,
          {{"ok", true},
           {"object_id", u->id},
           {"private_url", files_ + "/private/" + key},
           {"content_type", u->content_type},
           {"original_filename", u->filename}});
}

void Service::share(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    if (!u->share_tokens.empty())
        return reply(res, 200, {{"ok", true}, {"share_url", site_ + "/s/" + u->share_tokens.front()}});
    const std::string token = random_hex(8);
    u->share_tokens.push_back(token);
    shares_[token] = u->id;
    reply(res, 201, {{"ok", true}, {"share_url", site_ + "/s/" + token}});
}

void Service::revoke(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    for (const std::string &t : u->share_tokens)
        shares_.erase(t);
    const std::size_t n = u->share_tokens.size();
    u->share_tokens.clear();
    reply(res, 200, {{"ok", true}, {"revoked", n}});
}

void Service::list_files(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    Json files = Json::array();
    for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it) {
        if (it->owner == user)
            files.push_back(file_record(*it));
    }
    reply(res, 200, {{"ok", true}, {"files", files}});
}

void Service::storage(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const std::uint64_t used = used_bytes(user);
    const double percent = quota_bytes_ ? double(used) * 100.0 / double(quota_bytes_) : 0.0;
    reply(res, 200,
          {{"ok", true},
           {"plan", accounts_.at(user).plan},
           {"used_bytes", used},
           {"quota_bytes", quota_bytes_},
           {"percent_used", percent}});
}

void Service::rename(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const std::string name = trimmed(text_member(body, "filename"));
    if (name.empty())
        return fail(res, 400, "A file name is required.");
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "File not found.");
    u->filename = name;
    reply(res, 200, {{"ok", true}, {"original_filename", name}});
}

void Service::remove(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const std::string user = session_user(req);
    if (user.empty())
        return fail(res, 401, "Your session is not valid.");
    const std::string id = req.matches[1];
    const auto it = find_upload(uploads_, id, &user);
    if (it == uploads_.end())
        return fail(res, 404, "File not found.");
    const std::size_t freed = it->data.size();
    for (const std::string &t : it->share_tokens)
        shares_.erase(t);
    for (auto k = private_keys_.begin(); k != private_keys_.end();)
        k = k->second == id ? private_keys_.erase(k) : std::next(k);
    uploads_.erase(it);
    reply(res, 200, {{"ok", true}, {"freed_bytes", freed}});
}

void Service::shared_page(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const auto it = shares_.find(req.matches[1]);
    if (it != shares_.end()) {
        if (const auto u = find_upload(uploads_, it->second); u != uploads_.end())
            return res.set_content(u->data, u->content_type);
    }
    res.status = 404;
    res.set_content("<html><body>This link is not shared.</body></html>", "text/html");
}

// ---- picture frames -------------------------------------------------------------------------------

void Service::frame_link(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string code = trimmed(text_member(body, "code"));
    std::lock_guard guard(lock_);
    const auto it = frame_codes_.find(code);
    if (it == frame_codes_.end())
        return fail(res, 404, "That pairing code is not valid.");
    const Frame &f = frames_.at(it->second);
    const std::string token = random_hex(16);
    frame_tokens_[token] = f.frame_id;
    reply(res, 200,
          {{"ok", true},
           {"token", token},
           {"frame_id", f.frame_id},
           {"frame_name", f.name},
           {"owner_name", f.owner},
           {"region", f.region}});
}

void Service::frame_add(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    std::lock_guard guard(lock_);
    const auto it = frame_tokens_.find(bearer(req));
    if (it == frame_tokens_.end())
        return fail(res, 401, "This frame link is no longer valid.");
    if (!body.is_object() || !body.contains("urls") || !body["urls"].is_array())
        return fail(res, 400, "urls must be a list.");
    Frame &f = frames_.at(it->second);
    int added = 0, skipped = 0;
    Json rejected = Json::array();
    const std::string prefix = site_ + "/s/";
    for (const Json &u : body["urls"]) {
        const std::string url = u.is_string() ? u.get<std::string>() : std::string();
        if (url.rfind(prefix, 0) != 0 || !shares_.count(url.substr(prefix.size()))) {
            rejected.push_back(u);
            continue;
        }
        if (std::find(f.gallery.begin(), f.gallery.end(), url) != f.gallery.end()) {
            ++skipped;
            continue;
        }
        f.gallery.push_back(url);
        ++added;
    }
    reply(res, 200,
          {{"ok", true},
           {"added", added},
           {"skipped", skipped},
           {"rejected", rejected},
           {"count", f.gallery.size()}});
}

void Service::frame_unlink(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    if (frame_tokens_.erase(bearer(req)) == 0)
        return fail(res, 401, "This frame link is no longer valid.");
    reply(res, 200, {{"ok", true}});
}

// ---- updates --------------------------------------------------------------------------------------

void Service::latest(const httplib::Request &, httplib::Response &res) {
    std::lock_guard guard(lock_);
    reply(res, 200, latest_);
}

// A package, plainly or, as the query asks, the hard ways a download can go: "chunked" sends no
// Content-Length, "pace_ms" waits that long before each 64 KiB piece, and "stall_after" sends that many
// bytes and then holds the connection without sending more (for "stall_ms", 10 s unless given).
void Service::package(const httplib::Request &req, httplib::Response &res) {
    auto data = std::make_shared<std::string>();
    {
        std::lock_guard guard(lock_);
        const auto it = packages_.find(req.matches[1]);
        if (it == packages_.end())
            return fail(res, 404, "No such package.");
        *data = it->second;
    }
    const auto number = [&req](const char *name, std::size_t fallback) -> std::size_t {
        return req.has_param(name) ? std::size_t(std::stoull(req.get_param_value(name))) : fallback;
    };
    const bool chunked = req.has_param("chunked");
    const std::size_t stall_after = number("stall_after", std::string::npos);
    const auto pace = std::chrono::milliseconds(number("pace_ms", 0));
    const auto stall = std::chrono::milliseconds(number("stall_ms", 10000));
    if (!chunked && stall_after == std::string::npos && pace.count() == 0)
        return res.set_content(*data, "application/octet-stream");

    // Writes the next piece from `offset`; false ends the reply early.
    auto piece = [data, stall_after, pace, stall](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= stall_after) {
            const auto until = std::chrono::steady_clock::now() + stall;
            while (std::chrono::steady_clock::now() < until && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
        if (pace.count() > 0)
            std::this_thread::sleep_for(pace);
        const std::size_t end = std::min({data->size(), offset + (std::size_t(64) << 10), stall_after});
        return sink.write(data->data() + offset, end - offset);
    };
    if (chunked) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [data, piece](std::size_t offset, httplib::DataSink &sink) {
                                             if (offset >= data->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return piece(offset, sink);
                                         });
    } else {
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [piece](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     return piece(offset, sink);
                                 });
    }
}

// ---- file host ------------------------------------------------------------------------------------

void Service::private_file(const httplib::Request &req, httplib::Response &res) {
    // Private file addresses carry their own key; a bearer token sent here would be a leak.
    if (req.has_header("Authorization"))
        return fail(res, 400, "Authorization must not be sent to a private file address.");
    std::lock_guard guard(lock_);
    const auto it = private_keys_.find(req.matches[1]);
    if (it != private_keys_.end()) {
        if (const auto u = find_upload(uploads_, it->second); u != uploads_.end())
            return res.set_content(u->data, u->content_type);
    }
    fail(res, 404, "No such private file.");
}

void Service::legacy_file(const httplib::Request &req, httplib::Response &res) {
    if (req.has_header("Authorization"))
        return fail(res, 400, "Authorization must not be sent to the public file host.");
    std::lock_guard guard(lock_);
    const auto it = legacy_.find(req.matches[1]);
    if (it == legacy_.end())
        return fail(res, 404, "No such file.");
    const std::string &name = it->first;
    const bool jpeg = name.size() > 4 && (name.ends_with(".jpg") || name.ends_with(".jpeg"));
    res.set_content(it->second, jpeg ? "image/jpeg" : "image/png");
}

// ---- control --------------------------------------------------------------------------------------

void Service::control(const httplib::Request &req, httplib::Response &res) {
    const std::string what = req.matches[1];
    const std::string &m = req.method;
    const Json body = body_object(req);

    if (what == "echo") {
        Json headers = Json::object();
        for (const auto &[name, value] : req.headers)
            headers[name] = value;
        Json out = {{"ok", true}, {"method", m}, {"path", req.path}, {"headers", headers}};
        Json parsed = Json::parse(req.body, nullptr, false);
        out["json"] = parsed.is_discarded() ? Json() : parsed;
        out["body"] = parsed.is_discarded() ? req.body : std::string();
        if (req.is_multipart_form_data()) {
            Json parts = Json::array();
            for (const auto &[name, file] : req.files)
                parts.push_back({{"name", file.name},
                                 {"filename", file.filename},
                                 {"content_type", file.content_type},
                                 {"size", file.content.size()}});
            out["parts"] = parts;
        }
        return reply(res, 200, out);
    }
    if (what == "bytes" && m == "GET") {
        const std::size_t size = std::min<std::size_t>(
            std::stoull(req.has_param("size") ? req.get_param_value("size") : "0"), std::size_t(256) << 20);
        return res.set_content(std::string(size, 'x'), "application/octet-stream");
    }
    if (what == "redirect" && m == "GET") {
        res.status = 302;
        res.set_header("Location", req.get_param_value("to"));
        return;
    }

    std::lock_guard guard(lock_);
    if (what == "log" && m == "GET")
        return reply(res, 200, log_);
    if (what == "log" && m == "DELETE") {
        log_ = Json::array();
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "script" && m == "POST") {
        if (!body.is_object() || text_member(body, "path").empty())
            return fail(res, 400, "A script needs a path.");
        Script s;
        s.method = text_member(body, "method");
        s.status = body.value("status", 200);
        if (body.contains("body"))
            s.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
        s.content_type = body.value("content_type", std::string("application/json"));
        s.delay_ms = body.value("delay_ms", 0);
        s.times = body.value("times", 1);
        if (body.contains("headers") && body["headers"].is_object()) {
            for (const auto &[k, v] : body["headers"].items())
                s.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
        }
        scripts_[text_member(body, "path")].push_back(s);
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "script" && m == "DELETE") {
        scripts_.clear();
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "reset" && m == "POST") {
        reset_locked();
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "session" && m == "POST") {
        const std::string user = text_member(body, "username");
        if (!accounts_.count(user))
            return fail(res, 404, "No such account.");
        Json out = {{"ok", true}};
        new_session(user, out);
        return reply(res, 200, out);
    }
    if (what == "expire-sessions" && m == "POST") {
        sessions_.clear();
        challenges_.clear();
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "quota" && m == "POST") {
        quota_bytes_ = body.value("quota_bytes", DEFAULT_QUOTA);
        return reply(res, 200, {{"ok", true}});
    }
    if (what == "release" && m == "POST") {
        const std::string version = text_member(body, "version");
        if (version.empty())
            return fail(res, 400, "A release needs a version.");
        latest_ = version_record(version, text_member(body, "notes"));
        return reply(res, 200, {{"ok", true}, {"record", latest_}});
    }
    if (what == "latest" && m == "PUT") {
        // A version record exactly as given (malformed ones included).
        latest_ = Json::parse(req.body, nullptr, false);
        if (latest_.is_discarded())
            latest_ = req.body;
        return reply(res, 200, {{"ok", true}});
    }
    if (what.rfind("packages/", 0) == 0 && m == "PUT") {
        // A package file served under /downloads/ until the next release record replaces the set.
        const std::string name = what.substr(9);
        if (name.empty() || name.find('/') != std::string::npos || name == "latest.json")
            return fail(res, 400, "A package needs a plain name.");
        packages_[name] = req.body;
        return reply(res, 200,
                     {{"ok", true}, {"url", site_ + "/downloads/" + name}, {"sha256", sha256_hex(req.body)}});
    }
    if (what == "frames" && m == "POST") {
        Frame f;
        f.frame_id = "frame-" + std::to_string(next_frame_++);
        f.name = text_member(body, "frame_name");
        f.owner = text_member(body, "owner_name");
        f.region = text_member(body, "region");
        const std::string code = "FRAME-" + random_hex(3);
        frames_[f.frame_id] = f;
        frame_codes_[code] = f.frame_id;
        return reply(res, 200, {{"ok", true}, {"code", code}, {"frame_id", f.frame_id}});
    }
    if (what.rfind("legacy/", 0) == 0 && m == "PUT") {
        const std::string name = what.substr(7);
        if (name.empty() || name.find('/') != std::string::npos)
            return fail(res, 400, "A legacy file needs a plain name.");
        legacy_[name] = req.body;
        return reply(res, 200, {{"ok", true}, {"url", files_ + "/legacy/" + name}});
    }
    if (what == "uploads" && m == "GET") {
        Json list = Json::array();
        for (const Upload &u : uploads_) {
            Json r = file_record(u);
            r["owner"] = u.owner;
            r["sha256"] = sha256_hex(u.data);
            list.push_back(r);
        }
        return reply(res, 200, list);
    }
    if (what.rfind("uploads/", 0) == 0 && m == "GET") {
        for (const Upload &u : uploads_) {
            if (u.id == what.substr(8))
                return res.set_content(u.data, u.content_type);
        }
        return fail(res, 404, "No such upload.");
    }
    if (what == "frames" && m == "GET") {
        Json list = Json::array();
        for (const auto &[id, f] : frames_)
            list.push_back(
                {{"frame_id", id}, {"frame_name", f.name}, {"region", f.region}, {"gallery", f.gallery}});
        return reply(res, 200, list);
    }
    fail(res, 404, "Unknown control request.");
}

} // namespace vexmira::stand_in
