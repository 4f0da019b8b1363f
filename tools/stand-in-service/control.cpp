// Fault control: the `/_control/...` endpoints through which tests and demos script answers, read the
// request log and set the service's state.
#include "service.h"

#include "crypto.h"
#include "request_reply.h"

#include <string>

namespace vexmira::stand_in {

namespace {

// One control request as the actions see it: the words after "/_control/" (for a prefix action, the
// words after the prefix) and the body as a JSON object (null when it is not one).
struct ControlRequest {
    // A reference, not a copy: it is good only while the request is being handled, which is enough
    // because the actions run before `control` returns.
    const httplib::Request &http;
    std::string rest;
    Json body;
};

Json ok() {
    return Json{{"ok", true}};
}

} // namespace

// Finds the first row of the table whose method and name fit the request, packs the request into a
// `ControlRequest` and runs the row's action. The order of rows matters only where two could fit;
// "uploads" and "uploads/" do not clash, since the first is compared whole and the second needs
// the slash.
void Service::control(const httplib::Request &request, httplib::Response &response) {
    using Run = void (*)(Service &, const ControlRequest &, httplib::Response &);
    struct Action {
        const char *method; // null: any method
        const char *name;
        bool prefix; // `name` starts the request's words
        // Actions never take the lock themselves, so a row that touches the service's members must
        // say true here. The rows with false work from the request alone.
        bool locked; // runs with the state's lock held
        Run run;
    };
    // Captureless lambdas written inside a member function may reach the service's state.
    static const Action actions[] = {
        {nullptr, "echo", false, false,
         [](Service &, const ControlRequest &c, httplib::Response &res) {
             Json headers = Json::object();
             // A header sent more than once ends up with a single value, because each later one
             // overwrites the entry.
             for (const auto &[name, value] : c.http.headers)
                 headers[name] = value;
             Json out = {{"ok", true}, {"method", c.http.method}, {"path", c.http.path}, {"headers", headers}};
             // With exceptions turned off, bad JSON comes back as a discarded value. The reply
             // then has a null "json" and the raw text in "body"; for good JSON, "body" is empty.
             Json parsed = Json::parse(c.http.body, nullptr, false);
             out["json"] = parsed.is_discarded() ? Json() : parsed;
             out["body"] = parsed.is_discarded() ? c.http.body : std::string();
             if (c.http.is_multipart_form_data()) {
                 Json parts = Json::array();
                 for (const auto &[name, file] : c.http.files)
                     parts.push_back({{"name", file.name},
                                      {"filename", file.filename},
                                      {"content_type", file.content_type},
                                      {"size", file.content.size()}});
                 out["parts"] = parts;
             }
             reply(res, 200, out);
         }},
        {"GET", "bytes", false, false,
         [](Service &, const ControlRequest &c, httplib::Response &res) {
             // A missing size means 0, and the cap is 256 << 20 = 268,435,456 bytes, so a huge
             // number in the query cannot make the string below grow past that.
             const std::size_t size = std::min<std::size_t>(
                 std::stoull(c.http.has_param("size") ? c.http.get_param_value("size") : "0"),
                 std::size_t(256) << 20);
             res.set_content(std::string(size, 'x'), "application/octet-stream");
         }},
        {"GET", "redirect", false, false,
         [](Service &, const ControlRequest &c, httplib::Response &res) {
             res.status = 302;
             res.set_header("Location", c.http.get_param_value("to"));
         }},
        {"GET", "release-key", false, true,
         [](Service &, const ControlRequest &, httplib::Response &res) {
             reply(res, 200, {{"ok", true}, {"public_key", release_public_key_base64()}});
         }},
        {"GET", "log", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) { reply(res, 200, s.log_); }},
        {"DELETE", "log", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             // An empty array rather than null, so that reading the log straight afterwards gives
             // a list.
             s.log_ = Json::array();
             reply(res, 200, ok());
         }},
        {"POST", "script", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             const Json &body = c.body;
             // The path is the key in `scripts_`, so a script without one could not be filed.
             if (!body.is_object() || text_member(body, "path").empty())
                 return fail(res, 400, "A script needs a path.");
             Script script;
             script.method = text_member(body, "method");
             script.status = body.value("status", 200);
             // A string is used as its bare text and other JSON as its serialised form: "hi"
             // becomes hi without quotes, while {"a": 1} becomes {"a":1}.
             if (body.contains("body"))
                 script.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
             script.content_type = body.value("content_type", std::string("application/json"));
             script.delay_ms = body.value("delay_ms", 0);
             script.times = body.value("times", 1);
             // The type of the default decides the type `value` returns. A plain 0 would make it
             // int, and a count such as 5,000,000,000 would not fit.
             script.stream_bytes = body.value("stream_bytes", std::uint64_t(0));
             script.chunked = body.value("chunked", false);
             if (body.contains("headers") && body["headers"].is_object()) {
                 // Values that are not strings are written out as JSON text, so the number 5
                 // becomes the header value 5.
                 for (const auto &[k, v] : body["headers"].items())
                     script.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
             }
             // Appended, so several scripts for one path are kept in the order they were posted.
             s.scripts_[text_member(body, "path")].push_back(script);
             reply(res, 200, ok());
         }},
        {"DELETE", "script", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             s.scripts_.clear();
             reply(res, 200, ok());
         }},
        {"POST", "reset", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             // Runs with `lock_` already held, as this row is marked locked.
             s.reset_locked();
             reply(res, 200, ok());
         }},
        {"POST", "session", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             const std::string user = text_member(c.body, "username");
             // `new_session` does not check the name, and `storage` looks the user up with `at`,
             // which throws for an unknown one. The check has to happen here.
             if (!s.accounts_.count(user))
                 return fail(res, 404, "No such account.");
             Json out = ok();
             s.new_session(user, out);
             reply(res, 200, out);
         }},
        {"POST", "expire-sessions", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             // Challenges go too, otherwise a sign-in halfway through could still become a session
             // in `login_mfa`.
             s.sessions_.clear();
             s.challenges_.clear();
             reply(res, 200, ok());
         }},
        {"POST", "quota", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             // An object without "quota_bytes" puts the default back. With 0, `storage` reports 0
             // percent used.
             s.quota_bytes_ = c.body.value("quota_bytes", DEFAULT_QUOTA);
             reply(res, 200, ok());
         }},
        {"POST", "release", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             const std::string version = text_member(c.body, "version");
             if (version.empty())
                 return fail(res, 400, "A release needs a version.");
             s.latest_ = s.version_record(version, text_member(c.body, "notes"));
             reply(res, 200, {{"ok", true}, {"record", s.latest_}});
         }},
        {"PUT", "latest", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             // A version record exactly as given (malformed ones included).
             s.latest_ = Json::parse(c.http.body, nullptr, false);
             // Text that is not JSON is kept as a JSON string holding the raw bytes, so `latest_`
             // is never left as a discarded value.
             if (s.latest_.is_discarded())
                 s.latest_ = c.http.body;
             reply(res, 200, ok());
         }},
        {"POST", "frames", false, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             Frame f;
             // The counter moves on with each frame, so ids are not reused while it runs; after
             // the demo frames the next one is frame-3.
             f.frame_id = "frame-" + std::to_string(s.next_frame_++);
             f.name = text_member(c.body, "frame_name");
             f.owner = text_member(c.body, "owner_name");
             f.region = text_member(c.body, "region");
             // Three random bytes give six hex digits, as in FRAME-1a2b3c, so a new code cannot
             // equal a demo code, which has four.
             const std::string code = "FRAME-" + random_hex(3);
             // Both maps must be filled: `frame_link` goes from the code to the id and then calls
             // `frames_.at`, which throws if the frame is absent.
             s.frames_[f.frame_id] = f;
             s.frame_codes_[code] = f.frame_id;
             reply(res, 200, {{"ok", true}, {"code", code}, {"frame_id", f.frame_id}});
         }},
        {"GET", "frames", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             Json list = Json::array();
             for (const auto &[id, f] : s.frames_)
                 list.push_back(
                     {{"frame_id", id}, {"frame_name", f.name}, {"region", f.region}, {"gallery", f.gallery}});
             reply(res, 200, list);
         }},
        {"PUT", "packages/", true, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             // A package file served under /downloads/ until the next release record replaces the set.
             const std::string &name = c.rest;
             // The name becomes the last segment of the url in the reply, hence no slash. An empty
             // name and latest.json are refused as well.
             if (name.empty() || name.find('/') != std::string::npos || name == "latest.json")
                 return fail(res, 400, "A package needs a plain name.");
             // Sending the same name again replaces the bytes. The digest and signature in the
             // reply are made from those same bytes, so a client can check its download against
             // both.
             s.packages_[name] = c.http.body;
             reply(res, 200,
                   {{"ok", true},
                    {"url", s.site_ + "/downloads/" + name},
                    {"sha256", sha256_hex(c.http.body)},
                    {"signature", release_signature_base64(c.http.body)}});
         }},
        {"PUT", "legacy/", true, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             const std::string &name = c.rest;
             if (name.empty() || name.find('/') != std::string::npos)
                 return fail(res, 400, "A legacy file needs a plain name.");
             // `legacy_file` serves these bytes. The address uses `files_`, the file host, and not
             // `site_` as packages do.
             s.legacy_[name] = c.http.body;
             reply(res, 200, {{"ok", true}, {"url", s.files_ + "/legacy/" + name}});
         }},
        {"GET", "uploads", false, true,
         [](Service &s, const ControlRequest &, httplib::Response &res) {
             Json list = Json::array();
             for (const Upload &u : s.uploads_) {
                 // Starts from the record users get in their file list and adds the owner and
                 // digest, which that list leaves out.
                 Json r = s.file_record(u);
                 r["owner"] = u.owner;
                 r["sha256"] = sha256_hex(u.data);
                 list.push_back(r);
             }
             reply(res, 200, list);
         }},
        {"GET", "uploads/", true, true,
         [](Service &s, const ControlRequest &c, httplib::Response &res) {
             // Called without a user, so it finds an upload whoever owns it; `rename` and `remove`
             // pass the user to limit the search.
             const auto u = find_upload(s.uploads_, c.rest);
             if (u == s.uploads_.end())
                 return fail(res, 404, "No such upload.");
             res.set_content(u->data, u->content_type);
         }},
    };

    // The first capture group of the route's pattern, which holds the words the rows are matched
    // against.
    const std::string what = request.matches[1];
    for (const Action &a : actions) {
        if (a.method && request.method != a.method)
            continue;
        // `rfind` at position 0 is a "starts with" test. For "packages/a.deb" the row "packages/"
        // fits and the rest is "a.deb"; a row without prefix needs the whole text to be equal.
        if (a.prefix ? what.rfind(a.name, 0) != 0 : what != a.name)
            continue;
        // The body is parsed before the lock is taken, so a large one does not hold up other
        // requests.
        const ControlRequest c{request, a.prefix ? what.substr(std::char_traits<char>::length(a.name)) : what,
                               body_object(request)};
        if (!a.locked)
            return a.run(*this, c, response);
        // The guard lives until the action has returned, so its reads, its changes and the
        // building of its reply form one step for other threads.
        std::lock_guard guard(lock_);
        return a.run(*this, c, response);
    }
    // A known name with the wrong method also ends here, so it gets 404 and not 405.
    fail(response, 404, "Unknown control request.");
}

} // namespace vexmira::stand_in
