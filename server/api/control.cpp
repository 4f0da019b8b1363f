/*
 * Lets tests steer and watch the running server over HTTP. A filter on each router handed to
 * install() logs the request, then looks for a queued script for its path: a script with a status
 * replaces the normal answer, one with status 0 only delays it. Requests under /_control/ skip
 * both steps and reach one dispatcher, which compares the rest of the path and the method in a
 * chain of ifs. Handlers may run at the same time, so lock_ guards the log and the scripts, the
 * only state kept here; the rest is changed through the services.
 */
#include "control.h"

#include "core/version.h"
#include "services/crypto.h"
#include "store/digest.h"
#include "store/error.h"

#include <chrono>
#include <thread>

namespace vexmira::cloud {

namespace {

constexpr std::size_t MAX_LOG = 20000; // the oldest requests are forgotten beyond this
// Both the least size of the repeated buffer and the most bytes handed to the sink in one call.
constexpr std::size_t STREAM_PIECE = 65536;

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the cast.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Json ok() {
    return Json{{"ok", true}};
}

// Deterministic package bytes for a version, so their digests are stable across runs.
std::string package_bytes(const std::string &name, const std::string &version) {
    // The line is doubled until it holds at least 4096 bytes. For vexmira_1.0.0_amd64.deb and
    // version 1.0.0 it is 63 bytes long: six doublings give 4032, too few, so a seventh makes
    // 8064.
    std::string data = "Vexmira test package " + name + " for version " + version + "\n";
    while (data.size() < 4096)
        data += data;
    return data;
}

// A body of any size made piece by piece while it is sent, repeating `unit`.
Reply streamed(const std::string &unit_text, std::uint64_t total, bool chunked) {
    // The buffer is shared, so it lives as long as the provider and copies of the provider don't
    // copy the bytes. It holds whole units only; an empty unit becomes "x", as the loop would
    // never end and the period would be zero.
    auto piece = std::make_shared<std::string>();
    const std::string unit = unit_text.empty() ? std::string("x") : unit_text;
    while (piece->size() < STREAM_PIECE)
        piece->append(unit);
    const std::size_t period = unit.size();
    Reply r;
    r.chunked = chunked;
    r.length = total;
    r.provider = [piece, period, total, chunked](std::uint64_t offset, BodySink &sink) {
        // A chunked body has no length to end it, so the sink must be told. A total of 0 comes
        // here on the first call.
        if (offset >= total) {
            if (chunked)
                sink.done();
            return true;
        }
        // Starting at the offset's place within the unit keeps the pattern unbroken between
        // pieces. With "abc" the buffer is 65538 bytes: the first write sends 65536 and ends on
        // "a", the next starts at 65536 % 3 = 1, which is "b". As start is below the period and
        // the buffer holds at least one unit, n is never 0 here.
        const std::size_t start = std::size_t(offset % period);
        const std::size_t n = std::size_t(std::min<std::uint64_t>({total - offset, STREAM_PIECE, piece->size() - start}));
        return sink.write(piece->data() + start, n);
    };
    return r;
}

} // namespace

// Keeps a reference only, so the services must outlive this object.
TestControl::TestControl(Services &services) : services_(services) {}

// Computed the same way on each call, so signatures made in one run can be checked with the public
// key of another. The largest product, 31 * 7 = 217, still fits in a byte.
std::string TestControl::release_seed() {
    std::string seed(32, '\0');
    for (int i = 0; i < 32; ++i)
        seed[std::size_t(i)] = char(static_cast<unsigned char>(0x5a ^ (i * 7)));
    return seed;
}

// Each account is looked up first, so a second call adds nothing. reset() does not call this; it
// relies on the accounts being there already.
void TestControl::seed_accounts() {
    const Settings &s = services_.settings;
    if (!services_.db.account_named("demo"))
        services_.accounts.add("demo", "demo", "Free", s.default_quota);
    if (!services_.db.account_named("demo-mfa"))
        services_.accounts.add("demo-mfa", "demo", "Pro", s.default_quota, base32_decode(DEMO_MFA_SECRET));
}

// The frames get fixed ids and codes, so tests can name them without asking. The content must be
// cleared before this runs again, as reset() does; unlike seed_accounts() it does not check what
// exists.
void TestControl::seed_content() {
    services_.frames.create(FrameRow{"frame-1", "Living Room", "Demo Resident", "Vexmira Bay", {}}, "FRAME-1111");
    services_.frames.create(FrameRow{"frame-2", "", "Demo Resident", "Harbor Point", {}}, "FRAME-2222");
    const std::string sample = solid_png(320, 200, 0x29, 0xb6, 0xf6);
    services_.db.put_legacy(NamedBlob{"sample.png", services_.blobs.put(sample), "image/png", sample.size()});
    version_record(VEXMIRA_VERSION, "");
}

// Publishes a Linux and a Windows package whose bytes depend only on file name and version, signed
// with the test seed, so the same version gives the same digests again.
Json TestControl::version_record(const std::string &version, const std::string &notes) {
    const std::string deb = "vexmira_" + version + "_amd64.deb";
    const std::string exe = "Vexmira-Setup-" + version + ".exe";
    return services_.releases.publish(version, notes, {{deb, package_bytes(deb, version)}, {exe, package_bytes(exe, version)}},
                                      release_seed());
}

// Old content goes before the seeding, or the new frames and files would be cleared with it. The
// lock comes last because it guards only the scripts and the log, and so is not held during the
// slower work on the services.
void TestControl::reset() {
    services_.db.clear_content();
    services_.db.set_every_quota(services_.settings.default_quota);
    services_.accounts.reset_limits();
    services_.clock.reset();
    services_.objects.sweep();
    seed_content();
    std::lock_guard guard(lock_);
    scripts_.clear();
    log_ = Json::array();
}

// The filters and routes capture this, so the object must stay in place for as long as the routers
// can serve requests.
void TestControl::install(Router &site, const std::vector<Router *> &all) {
    for (Router *router : all)
        router->add_filter([this](Request &r) { return before(r); });
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        site.add(method, "/_control/*", [this](Request &r) {
            // An HttpError keeps its own status, such as the 404 for an unknown account. Other
            // exceptions, such as std::stoull on a size that is no number or a JSON value of the
            // wrong type, become a 400 with their message.
            try {
                return control(r);
            } catch (const HttpError &) {
                throw;
            } catch (const std::exception &e) {
                throw HttpError(400, std::string("Bad control request: ") + e.what());
            }
        });
}

void TestControl::log(const Request &req) {
    Json entry = {{"server", req.server}, {"method", req.method}, {"path", req.path}, {"query", req.query}};
    // Names are stored in lower case, so tests find a header however the client wrote it. Names
    // that differ only in case share one key, and the last value stays.
    Json headers = Json::object();
    for (const auto &[name, value] : req.headers)
        headers[lower(name)] = value;
    entry["headers"] = headers;
    entry["body_size"] = req.body_size;
    // Parsing without exceptions marks bad input as discarded, so an empty or non-JSON body just
    // leaves the entry without a json key.
    if (!req.multipart && !req.body_file) {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_discarded()) {
            // Passwords stay out of the log.
            if (body.is_object() && body.contains("password"))
                body["password"] = "(hidden)";
            entry["json"] = body;
        }
    }
    if (req.multipart) {
        Json parts = Json::array();
        for (const Part &p : req.parts)
            parts.push_back({{"name", p.name},
                             {"filename", p.filename},
                             {"content_type", p.content_type},
                             {"size", p.size},
                             {"sha256", p.file ? p.sha256 : sha256_hex(p.value)}});
        entry["parts"] = parts;
    }
    // The entry is built before locking to keep the lock short. One entry goes in at a time, so
    // dropping one is enough to hold the limit: the 20001st pushes out the first.
    std::lock_guard guard(lock_);
    log_.push_back(entry);
    if (log_.size() > MAX_LOG)
        log_.erase(log_.begin());
}

// Returning nothing lets the normal handler answer; returning a reply takes its place. Logging
// comes first, so scripted requests show up in the log too.
std::optional<Reply> TestControl::before(Request &req) {
    if (req.path.rfind("/_control/", 0) == 0)
        return std::nullopt; // tests read the log through these: they are not logged
    log(req);
    Script script;
    {
        std::lock_guard guard(lock_);
        const auto it = scripts_.find(req.path);
        if (it == scripts_.end())
            return std::nullopt;
        auto &queue = it->second;
        // The oldest script that fits the method wins, and those for other methods keep their
        // place in the queue.
        auto match = std::find_if(queue.begin(), queue.end(),
                                  [&](const Script &s) { return s.method.empty() || s.method == req.method; });
        if (match == queue.end())
            return std::nullopt;
        // Copied because the entry may be erased next and is used after the lock is gone. With
        // times 2 the first request leaves 1 and the second removes it; with 0 the count is never
        // touched and the script stays.
        script = *match;
        if (match->times > 0 && --match->times == 0)
            queue.erase(match);
        if (queue.empty())
            scripts_.erase(it);
    }
    // Sleeps outside the lock, or one delayed answer would hold up all other requests.
    if (script.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
    if (script.status == 0)
        return std::nullopt; // a pure delay: the normal handler answers afterwards
    Reply r = script.stream_bytes ? streamed(script.body, script.stream_bytes, script.chunked) : Reply();
    r.status = script.status;
    r.content_type = script.content_type;
    if (!script.stream_bytes)
        r.body = script.body;
    for (const auto &[name, value] : script.headers)
        r.set_header(name, value);
    return r;
}

Reply TestControl::control(Request &req) {
    const std::string what = req.matches.empty() ? std::string() : req.matches[0];
    const std::string &m = req.method;
    const Json body = req.json();
    // Fills rest only on a match: packages/a.deb with the prefix packages/ gives a.deb.
    const auto prefixed = [&what](const char *prefix, std::string &rest) {
        const std::string p = prefix;
        if (what.rfind(p, 0) != 0)
            return false;
        rest = what.substr(p.size());
        return true;
    };
    std::string rest;

    if (what == "echo") {
        Json headers = Json::object();
        for (const auto &[name, value] : req.headers)
            headers[name] = value;
        Json out = {{"ok", true}, {"method", req.method}, {"path", req.path}, {"headers", headers}};
        const std::string raw = req.body_bytes();
        // A JSON body comes back under json with body empty; other text comes back under body with
        // json null. Multipart requests get neither, only the list of parts. Header names keep
        // their case here, unlike in the log.
        Json parsed = req.multipart ? Json() : Json::parse(raw, nullptr, false);
        out["json"] = parsed.is_discarded() ? Json() : parsed;
        out["body"] = parsed.is_discarded() ? raw : std::string();
        if (req.multipart) {
            Json parts = Json::array();
            for (const Part &p : req.parts)
                parts.push_back(
                    {{"name", p.name}, {"filename", p.filename}, {"content_type", p.content_type}, {"size", p.size}});
            out["parts"] = parts;
        }
        return json_reply(200, out);
    }
    if (m == "GET" && what == "bytes") {
        // No size means an empty reply, and larger requests are cut to 256 MiB, 268435456 bytes.
        const std::uint64_t size =
            std::min<std::uint64_t>(std::stoull(req.has_param("size") ? req.param("size") : "0"), 256ull << 20);
        Reply r = streamed("x", size, false);
        r.content_type = "application/octet-stream";
        return r;
    }
    if (m == "GET" && what == "redirect") {
        Reply r;
        r.status = 302;
        r.set_header("Location", req.param("to"));
        return r;
    }
    if (m == "GET" && what == "release-key")
        return json_reply(200, {{"ok", true}, {"public_key", ed25519_public_base64(release_seed())}});
    if (what == "log" && (m == "GET" || m == "DELETE")) {
        std::lock_guard guard(lock_);
        if (m == "GET")
            return json_reply(200, log_);
        log_ = Json::array();
        return json_reply(200, ok());
    }
    if (what == "script" && m == "POST") {
        if (!body.is_object() || text_member(body, "path").empty())
            throw HttpError(400, "A script needs a path.");
        Script s;
        s.method = text_member(body, "method");
        s.status = body.value("status", 200);
        // A string is sent as it stands; other JSON is sent as its text, so an object need not be
        // quoted by the test.
        if (body.contains("body"))
            s.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
        s.content_type = body.value("content_type", std::string("application/json"));
        s.delay_ms = body.value("delay_ms", 0);
        s.times = body.value("times", 1);
        s.stream_bytes = body.value("stream_bytes", std::uint64_t(0));
        s.chunked = body.value("chunked", false);
        if (body.contains("headers") && body["headers"].is_object()) {
            for (const auto &[k, v] : body["headers"].items())
                s.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
        }
        // Added at the end, so several scripts for one path are answered in the order they were
        // posted.
        std::lock_guard guard(lock_);
        scripts_[text_member(body, "path")].push_back(s);
        return json_reply(200, ok());
    }
    if (what == "script" && m == "DELETE") {
        std::lock_guard guard(lock_);
        scripts_.clear();
        return json_reply(200, ok());
    }
    if (what == "reset" && m == "POST") {
        reset();
        return json_reply(200, ok());
    }
    // Gives a session for the account name alone, so tests can skip both sign-in steps, even for
    // demo-mfa.
    if (what == "session" && m == "POST") {
        const std::optional<AccountRow> a = services_.db.account_named(text_member(body, "username"));
        if (!a)
            throw HttpError(404, "No such account.");
        const SignIn s = services_.accounts.new_session(*a, "test control");
        return json_reply(200, {{"ok", true}, {"session_token", s.session_token}, {"expires_at", iso_time(s.expires_at)}});
    }
    if (what == "expire-sessions" && m == "POST") {
        services_.db.clear_sessions();
        return json_reply(200, ok());
    }
    if (what == "quota" && m == "POST") {
        services_.db.set_every_quota(body.is_object() ? body.value("quota_bytes", services_.settings.default_quota)
                                                      : services_.settings.default_quota);
        return json_reply(200, ok());
    }
    // Without advance_seconds the clock moves by 0, which makes this a way to read it.
    if (what == "clock" && m == "POST") {
        services_.clock.advance(body.is_object() ? body.value("advance_seconds", std::int64_t(0)) : 0);
        return json_reply(200, {{"ok", true}, {"now", services_.clock.now()}});
    }
    if (what == "release" && m == "POST") {
        const std::string version = text_member(body, "version");
        if (version.empty())
            throw HttpError(400, "A release needs a version.");
        return json_reply(200, {{"ok", true}, {"record", version_record(version, text_member(body, "notes"))}});
    }
    if (what == "latest" && m == "PUT") {
        services_.releases.set_latest(req.body_bytes());
        return json_reply(200, ok());
    }
    if (what == "frames" && m == "POST") {
        // The row goes in without an id, so the id in the reply is read back through the new code.
        FrameRow f{"", text_member(body, "frame_name"), text_member(body, "owner_name"), text_member(body, "region"), {}};
        const std::string code = services_.frames.create(f);
        return json_reply(200, {{"ok", true}, {"code", code}, {"frame_id", services_.db.frame_with_code(code)->frame_id}});
    }
    if (what == "frames" && m == "GET") {
        Json list = Json::array();
        for (const FrameRow &f : services_.db.frames())
            list.push_back({{"frame_id", f.frame_id}, {"frame_name", f.name}, {"region", f.region}, {"gallery", f.gallery}});
        return json_reply(200, list);
    }
    if (m == "PUT" && prefixed("packages/", rest)) {
        const std::string bytes = req.body_bytes();
        const NamedBlob b = services_.releases.put_package(rest, bytes);
        // Digest and signature cover the uploaded bytes and use the key that release-key reports,
        // so a test can put them in a record of its own for latest.
        return json_reply(200, {{"ok", true},
                                {"url", services_.settings.site + "/downloads/" + rest},
                                {"sha256", b.sha256},
                                {"signature", ed25519_sign_base64(release_seed(), bytes)}});
    }
    if (m == "PUT" && prefixed("legacy/", rest)) {
        if (!plain_file_name(rest))
            throw HttpError(400, "A legacy file needs a plain name.");
        const std::string bytes = req.body_bytes();
        // The type follows the name's ending, not the bytes: a.jpg gives image/jpeg, a.png gives
        // image/png.
        const bool jpeg = rest.ends_with(".jpg") || rest.ends_with(".jpeg");
        services_.db.put_legacy(NamedBlob{rest, services_.blobs.put(bytes), jpeg ? "image/jpeg" : "image/png", bytes.size()});
        return json_reply(200, {{"ok", true}, {"url", services_.settings.files + "/legacy/" + rest}});
    }
    if (m == "PUT" && what == "objects") {
        // A file stored by other means than an upload here (any type): what the cloud file list may
        // hold beside pictures and recordings.
        const std::optional<AccountRow> owner = services_.db.account_named(req.param("owner"));
        if (!owner)
            throw HttpError(404, "No such account.");
        const std::string bytes = req.body_bytes();
        ObjectRow row;
        row.account_id = owner->id;
        row.filename = req.param("filename");
        row.content_type = req.has_param("content_type") ? req.param("content_type") : "application/octet-stream";
        // image/png gives SCREENSHOT, video/mp4 RECORDING and application/pdf FILE, as does a
        // request that names no type.
        row.object_type = row.content_type.rfind("image/", 0) == 0   ? "SCREENSHOT"
                          : row.content_type.rfind("video/", 0) == 0 ? "RECORDING"
                                                                      : "FILE";
        row.size = bytes.size();
        row.created_at = services_.clock.now();
        // Only the Free plan sets an end. With free_plan_days at 30, say, that is 2592000 seconds
        // after the service clock's time; for other plans expires_at stays empty and the uploads
        // list shows null.
        if (owner->plan == "Free")
            row.expires_at = row.created_at + std::int64_t(services_.settings.free_plan_days) * 86400;
        row.sha256 = services_.blobs.put(bytes);
        return json_reply(200, {{"ok", true}, {"object_id", services_.db.add_object(row).id}});
    }
    // Lists the objects of all accounts; an owner that can't be found gives an empty name instead
    // of failing the whole list.
    if (m == "GET" && what == "uploads") {
        Json list = Json::array();
        for (const ObjectRow &o : services_.db.all_objects()) {
            const std::optional<AccountRow> owner = services_.db.account(o.account_id);
            list.push_back({{"object_id", o.id},
                            {"original_filename", o.filename},
                            {"object_type", o.object_type},
                            {"content_type", o.content_type},
                            {"size_bytes", o.size},
                            {"created_at", iso_time(o.created_at)},
                            {"expires_at", o.expires_at ? Json(iso_time(*o.expires_at)) : Json()},
                            {"shared", o.shared},
                            {"owner", owner ? owner->name : std::string()},
                            {"sha256", o.sha256}});
        }
        return json_reply(200, list);
    }
    if (m == "GET" && prefixed("uploads/", rest)) {
        const std::optional<ObjectRow> o = services_.db.object(rest);
        if (!o)
            throw HttpError(404, "No such upload.");
        return api::file_reply(services_.blobs.path(o->sha256), o->size, o->content_type);
    }
    // Also reached when the name is known but the method is not, such as GET on reset.
    throw HttpError(404, "Unknown control request.");
}

} // namespace vexmira::cloud
