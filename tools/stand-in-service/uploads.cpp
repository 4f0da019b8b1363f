/*
 * Stores uploads in memory and hands out two kinds of address for them: share links on the site
 * and private addresses on the file host. Both are random tokens mapped to an object id, and the
 * upload is looked up again when the address is opened. The handlers that take a user run with the
 * lock already held and see only that user's uploads, while shared_page and private_file take the
 * lock themselves and ask for no session.
 */
#include "service.h"

#include "crypto.h"
#include "request_reply.h"

#include <cstdio>

namespace vexmira::stand_in {

namespace {

constexpr int FREE_PLAN_DAYS = 30;

std::string object_type_of(const std::string &content_type) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (content_type.rfind("image/", 0) == 0)
        return "SCREENSHOT";
    if (content_type.rfind("video/", 0) == 0)
        return "RECORDING";
    return "FILE";
}

} // namespace

void Service::upload(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    if (!req.has_file("file"))
        return fail(res, 400, "The upload has no file part.");
    const httplib::MultipartFormData file = req.get_file_value("file");
    if (file.filename.empty())
        return fail(res, 400, "The file part has no file name.");
    // An upload that exactly fills the quota is accepted. The lock held by the caller keeps
    // another upload from slipping in between this check and the push_back.
    if (used_bytes(user) + file.content.size() > quota_bytes_)
        return fail(res, 413, "Your Vexmira Cloud storage is full.");
    Upload u;
    char id[32];
    // Numbers are taken only after the checks above, so a refused upload uses none. The padding
    // gives obj00001 for 1.
    std::snprintf(id, sizeof id, "obj%05d", next_object_++);
    u.id = id;
    u.owner = user;
    u.filename = file.filename;
    u.content_type = file.content_type.empty() ? "application/octet-stream" : file.content_type;
    u.object_type = object_type_of(u.content_type);
    const std::int64_t now = now_seconds();
    u.created_at = iso_time(now);
    const std::string plan = accounts_.at(user).plan;
    // On the Free plan the expiry is 30 * 86400 = 2,592,000 seconds after creation; other plans
    // get null, meaning no expiry date.
    u.expires_at = plan == "Free" ? Json(iso_time(now + FREE_PLAN_DAYS * 86400)) : Json();
    u.data = file.content;
    // Stored as a copy, because the reply below still reads u.
    uploads_.push_back(u);
    reply(res, 200,
          {{"ok", true},
           {"object_id", u.id},
           {"plan", plan},
           {"created_at", u.created_at},
           {"expires_at", u.expires_at}});
}

void Service::object_record(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    // Passing the user makes another account's object look the same as an unknown id: both answer
    // 404.
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    // Each call issues a further key and leaves those issued before in place.
    const std::string key = random_hex(16);
    private_keys_[key] = u->id;
    reply(res, 200,
          {{"ok", true},
           {"object_id", u->id},
           {"private_url", files_ + "/private/" + key},
           {"content_type", u->content_type},
           {"original_filename", u->filename}});
}

void Service::share(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    // Sharing again returns the existing link with 200; only a new token answers 201.
    if (!u->share_tokens.empty())
        return reply(res, 200, {{"ok", true}, {"share_url", site_ + "/s/" + u->share_tokens.front()}});
    const std::string token = random_hex(8);
    // The token is recorded twice: here so that revoke can find it, and in shares_ so that
    // shared_page can.
    u->share_tokens.push_back(token);
    shares_[token] = u->id;
    reply(res, 201, {{"ok", true}, {"share_url", site_ + "/s/" + token}});
}

void Service::revoke(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "Screenshot not found.");
    // Must run before the list is cleared, since the list tells which entries of shares_ belong to
    // this upload.
    for (const std::string &t : u->share_tokens)
        shares_.erase(t);
    const std::size_t n = u->share_tokens.size();
    u->share_tokens.clear();
    reply(res, 200, {{"ok", true}, {"revoked", n}});
}

// ---- shared links and private file addresses -----------------------------------------------------

void Service::shared_page(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const auto it = shares_.find(req.matches[1]);
    if (it != shares_.end()) {
        // No owner is passed, because the token alone grants access. If the upload no longer
        // exists, control falls through to the 404.
        if (const auto u = find_upload(uploads_, it->second); u != uploads_.end())
            return res.set_content(u->data, u->content_type);
    }
    res.status = 404;
    res.set_content("<html><body>This link is not shared.</body></html>", "text/html");
}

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

} // namespace vexmira::stand_in
