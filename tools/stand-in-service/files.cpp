/*
 * Lists, measures, renames and deletes a user's uploads, and serves the public files kept in
 * `legacy_`. `uploads_` is the one store behind the list, the records and the usage figure;
 * `remove` also clears what `shares_` and `private_keys_` hold for the deleted upload. The methods
 * that are given a user take no lock, so `lock_` must already be held when they run, while
 * `legacy_file` takes it itself.
 */
#include "service.h"

#include "request_reply.h"

#include <iterator>

namespace vexmira::stand_in {

// Added up from the stored bytes on each call, so there is no running total to keep in step when
// uploads come and go.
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

// ---- the cloud file list ---------------------------------------------------------------------------

void Service::list_files(const httplib::Request &, httplib::Response &res, const std::string &user) {
    Json files = Json::array();
    // Walked from the back, so the last entry in `uploads_` is listed first.
    for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it) {
        if (it->owner == user)
            files.push_back(file_record(*it));
    }
    reply(res, 200, {{"ok", true}, {"files", files}});
}

void Service::storage(const httplib::Request &, httplib::Response &res, const std::string &user) {
    const std::uint64_t used = used_bytes(user);
    // A quota of 0 gives 0 percent instead of a division by zero. 50 bytes of 200 give 25.0, and
    // the figure passes 100 if the quota is set below what is already stored.
    const double percent = quota_bytes_ ? double(used) * 100.0 / double(quota_bytes_) : 0.0;
    reply(res, 200,
          {{"ok", true},
           {"plan", accounts_.at(user).plan},
           {"used_bytes", used},
           {"quota_bytes", quota_bytes_},
           {"percent_used", percent}});
}

void Service::rename(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    const Json body = body_object(req);
    const std::string name = trimmed(text_member(body, "filename"));
    if (name.empty())
        return fail(res, 400, "A file name is required.");
    // Passing the user limits the search to that user's uploads, so somebody else's id gets the
    // same 404 as one that does not exist.
    const auto u = find_upload(uploads_, req.matches[1], &user);
    if (u == uploads_.end())
        return fail(res, 404, "File not found.");
    u->filename = name;
    reply(res, 200, {{"ok", true}, {"original_filename", name}});
}

void Service::remove(const httplib::Request &req, httplib::Response &res, const std::string &user) {
    const std::string id = req.matches[1];
    const auto it = find_upload(uploads_, id, &user);
    if (it == uploads_.end())
        return fail(res, 404, "File not found.");
    // Read now, because `it` is no longer usable after the erase; the same goes for the share
    // tokens below.
    const std::size_t freed = it->data.size();
    for (const std::string &t : it->share_tokens)
        shares_.erase(t);
    // Erasing makes `k` invalid, so the loop continues from the iterator `erase` returns and steps
    // forward only when the entry stays.
    for (auto k = private_keys_.begin(); k != private_keys_.end();)
        k = k->second == id ? private_keys_.erase(k) : std::next(k);
    uploads_.erase(it);
    reply(res, 200, {{"ok", true}, {"freed_bytes", freed}});
}

// ---- the legacy public file host -------------------------------------------------------------------

void Service::legacy_file(const httplib::Request &req, httplib::Response &res) {
    // Turns a client's mistake of sending its credentials to the public host into a visible error,
    // even for a file that exists.
    if (req.has_header("Authorization"))
        return fail(res, 400, "Authorization must not be sent to the public file host.");
    std::lock_guard guard(lock_);
    const auto it = legacy_.find(req.matches[1]);
    if (it == legacy_.end())
        return fail(res, 404, "No such file.");
    const std::string &name = it->first;
    // The endings are case-sensitive, and a bare ".jpg" is too short to count. Anything not
    // recognised is sent as PNG.
    const bool jpeg = name.size() > 4 && (name.ends_with(".jpg") || name.ends_with(".jpeg"));
    res.set_content(it->second, jpeg ? "image/jpeg" : "image/png");
}

} // namespace vexmira::stand_in
