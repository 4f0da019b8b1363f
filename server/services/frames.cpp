/*
 * Pairs picture frames with the server and fills their galleries. A frame is created with a
 * pairing code, the code is traded for a random token, and that token then authorises adding
 * pictures and unlinking. The database is given the token's hash, made by the same function as for
 * sessions, so each call hashes the token before looking it up.
 */
#include "frames.h"

#include "accounts.h"
#include "crypto.h"
#include "objects.h"
#include "store/error.h"

namespace vexmira::cloud {

Frames::Frames(Database &db, Objects &objects) : db_(db), objects_(objects) {}

FrameLink Frames::link(const std::string &code) {
    const std::optional<FrameRow> frame = code.empty() ? std::nullopt : db_.frame_with_code(code);
    if (!frame)
        throw HttpError(404, "That pairing code is not valid.");
    // The caller must keep this token: it is stored only as a hash.
    FrameLink out{random_hex(32), *frame};
    db_.add_frame_token(Accounts::token_hash(out.token), frame->frame_id);
    return out;
}

GalleryResult Frames::add(const std::string &token, const nlohmann::ordered_json &urls,
                          const std::string &share_prefix) {
    const std::optional<FrameRow> frame =
        token.empty() ? std::nullopt : db_.frame_with_token(Accounts::token_hash(token));
    if (!frame)
        throw HttpError(401, "This frame link is no longer valid.");
    if (!urls.is_array())
        throw HttpError(400, "urls must be a list.");
    GalleryResult r;
    for (const auto &u : urls) {
        // An entry that is not a string becomes empty text and so fails a non-empty prefix; the
        // list goes on and the original value is reported as rejected.
        const std::string url = u.is_string() ? u.get<std::string>() : std::string();
        // What follows the prefix must name a current share: with the prefix "P/", "P/abc" looks
        // up "abc".
        if (url.rfind(share_prefix, 0) != 0 || !objects_.shared(url.substr(share_prefix.size()))) {
            r.rejected.push_back(u);
            continue;
        }
        if (db_.add_to_gallery(frame->frame_id, url))
            ++r.added;
        else
            ++r.skipped;
    }
    r.count = db_.frame_with_token(Accounts::token_hash(token))->gallery.size();
    return r;
}

void Frames::unlink(const std::string &token) {
    if (token.empty() || !db_.remove_frame_token(Accounts::token_hash(token)))
        throw HttpError(401, "This frame link is no longer valid.");
}

// Returns the code in use, given or generated, for `link` to accept. A generated id is not
// reported back, as it is set on a copy.
std::string Frames::create(const FrameRow &frame, const std::string &code) {
    FrameRow f = frame;
    if (f.frame_id.empty())
        f.frame_id = "frame-" + std::to_string(db_.frame_count() + 1);
    const std::string c = code.empty() ? "FRAME-" + random_hex(3) : code;
    db_.add_frame(f, c);
    return c;
}

} // namespace vexmira::cloud
