/*
 * Pairs clients with picture frames and fills the frames' galleries. A pairing code leads through
 * `frame_codes_` to a frame; `frame_link` answers it with a random token kept in `frame_tokens_`,
 * and `frame_add` and `frame_unlink` expect that token as the bearer. The three handlers hold
 * `lock_` from the lookup to the reply, but `add_demo_frames` takes no lock.
 */
#include "service.h"

#include "crypto.h"
#include "request_reply.h"

namespace vexmira::stand_in {

void Service::add_demo_frames() {
    frames_["frame-1"] = Frame{"frame-1", "Living Room", "Demo Resident", "Vexmira Bay", {}};
    frames_["frame-2"] = Frame{"frame-2", "", "Demo Resident", "Harbor Point", {}};
    frame_codes_["FRAME-1111"] = "frame-1";
    frame_codes_["FRAME-2222"] = "frame-2";
    // Must lie beyond the ids above, or the next frame created through the control endpoint would
    // overwrite one of them.
    next_frame_ = 3;
}

void Service::frame_link(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string code = trimmed(text_member(body, "code"));
    std::lock_guard guard(lock_);
    const auto it = frame_codes_.find(code);
    if (it == frame_codes_.end())
        return fail(res, 404, "That pairing code is not valid.");
    const Frame &f = frames_.at(it->second);
    const std::string token = random_hex(16);
    // The code stays valid, so it can be linked again; each link gets its own token for the same
    // frame.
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
    // Each address is judged on its own, so one bad entry does not stop the others from being
    // added.
    for (const Json &u : body["urls"]) {
        const std::string url = u.is_string() ? u.get<std::string>() : std::string();
        // Only share links of this site whose token is still in `shares_` pass: from site +
        // "/s/ab12" the part looked up is "ab12". An entry that is not a string becomes empty and
        // fails the prefix test.
        if (url.rfind(prefix, 0) != 0 || !shares_.count(url.substr(prefix.size()))) {
            rejected.push_back(u);
            continue;
        }
        // Also catches repeats within one request: the same new link twice gives added 1 and
        // skipped 1.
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
    // `erase` returns how many entries it removed, so one call both checks the token and ends the
    // link. The frame, its gallery and its other tokens stay.
    if (frame_tokens_.erase(bearer(req)) == 0)
        return fail(res, 401, "This frame link is no longer valid.");
    reply(res, 200, {{"ok", true}});
}

} // namespace vexmira::stand_in
