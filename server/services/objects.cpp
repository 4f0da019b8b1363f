/*
 * Keeps uploaded pictures and videos as a database row plus a blob named by its digest, and hands
 * them out through signed addresses or share tokens. An upload is checked, its blob adopted and
 * then its row added; removal goes the other way, row first, then the blob if no row still names
 * it. Several rows can name one blob, so store_lock_ spans the blob step and the row step
 * together. Rename, remove, share and revoke take a row and do not check its account; owned does
 * that.
 */
#include "objects.h"

#include "crypto.h"
#include "store/error.h"
#include "store/temp_file.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace vexmira::cloud {

namespace {

std::string object_type_of(const std::string &content_type) {
    if (content_type.rfind("image/", 0) == 0)
        return "SCREENSHOT";
    if (content_type.rfind("video/", 0) == 0)
        return "RECORDING";
    return "FILE";
}

// A file name as stored: no control characters, at most 255 bytes. It is only ever shown and sent
// back, never used as a path here; clients make it safe for their own disks.
std::string clean_filename(const std::string &name) {
    std::string out;
    for (char c : name) {
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character are 0x80
        // and up, and would compare as negative and be dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out.push_back(c);
    }
    if (out.size() > 255) {
        // Cut at a character boundary of UTF-8.
        std::size_t cut = 255;
        // Continuation bytes look like 10xxxxxx. With a three-byte character at 254 to 256,
        // out[255] is one of them, so cut steps back to the lead byte at 254 and the whole
        // character goes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

// private_url and check_private must sign the same text, so both build it here. The line breaks
// keep the fields apart: without them, id "a1" with expiry "2" would read like "a" with "12".
std::string signed_message(const std::string &id, const std::string &expires) {
    return "private\n" + id + "\n" + expires;
}

} // namespace

std::string sniff_content_type(const std::string &head) {
    const auto starts = [&head](const char *magic, std::size_t n, std::size_t at = 0) {
        // The length test comes first because compare throws when `at` lies past the end of a
        // short head.
        return head.size() >= at + n && head.compare(at, n, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "image/png";
    if (starts("\xff\xd8\xff", 3))
        return "image/jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "image/gif";
    // Bytes 4 to 7 hold a length that differs from file to file, so the two marks are tested
    // separately.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "image/webp";
    // An MP4 file begins with the four-byte size of its first box; the box type follows at offset
    // 4.
    if (starts("ftyp", 4, 4))
        return "video/mp4";
    return {};
}

Objects::Objects(Database &db, Blobs &blobs, const Settings &settings, const Clock &clock)
    : db_(db), blobs_(blobs), settings_(settings), clock_(clock) {}

ObjectRow Objects::upload(const AccountRow &account, const std::string &filename, TempFile &file,
                          std::uint64_t size, const std::string &sha256, const std::string &head) {
    const std::string name = clean_filename(filename);
    if (name.empty())
        throw HttpError(400, "The file part has no file name.");
    if (size > settings_.max_upload_bytes)
        throw HttpError(413, "The file is larger than the upload limit of " +
                                 std::to_string(settings_.max_upload_bytes / (1024 * 1024)) + " MB.");
    const std::string type = sniff_content_type(head);
    if (type.empty())
        throw HttpError(415, "Only PNG, JPEG, GIF, WebP and MP4 files can be uploaded.");
    ObjectRow row;
    row.account_id = account.id;
    row.filename = name;
    row.content_type = type;
    row.object_type = object_type_of(type);
    row.sha256 = sha256;
    row.size = size;
    row.created_at = clock_.now();
    // With 30 days the expiry is 2592000 seconds after the upload. Other plans leave it empty, and
    // then only keep_days makes expire() remove the object.
    if (account.plan == "Free")
        row.expires_at = row.created_at + std::int64_t(settings_.free_plan_days) * 86400;
    // The lock also covers the quota check, so two uploads cannot both pass on the same used
    // figure. With 60 of 100 bytes used and two files of 30, the first brings it to 90 and the
    // second is refused. Filling the quota exactly is allowed.
    std::lock_guard guard(store_lock_);
    if (db_.used_bytes(account.id) + size > account.quota_bytes)
        throw HttpError(413, "Your Vexmira Cloud storage is full.");
    // The bytes are on disk for good before the row that names them commits.
    blobs_.adopt(file, sha256);
    return db_.add_object(row);
}

// Another account's object gets the same 404 as an unknown id, so the answer does not tell that
// the id exists.
ObjectRow Objects::owned(const AccountRow &account, const std::string &id, const char *missing) {
    const std::optional<ObjectRow> o = db_.object(id);
    if (!o || o->account_id != account.id)
        throw HttpError(404, missing);
    return *o;
}

std::vector<ObjectRow> Objects::list(const AccountRow &account) {
    return db_.objects(account.id);
}

Storage Objects::storage(const AccountRow &account) {
    Storage s;
    s.plan = account.plan;
    s.used_bytes = db_.used_bytes(account.id);
    s.quota_bytes = account.quota_bytes;
    // A quota of zero gives 0 percent instead of a division by zero.
    s.percent_used = s.quota_bytes ? double(s.used_bytes) * 100.0 / double(s.quota_bytes) : 0.0;
    return s;
}

void Objects::rename(const ObjectRow &object, const std::string &filename) {
    const std::string name = clean_filename(filename);
    if (name.empty())
        throw HttpError(400, "A file name is required.");
    db_.rename_object(object.id, name);
}

// Call with store_lock_ held and after the object's row is gone; a row still present would count
// as a use and keep the blob.
void Objects::remove_blob_if_unused(const std::string &sha256) {
    const std::vector<std::string> used = db_.referenced_blobs();
    if (std::find(used.begin(), used.end(), sha256) == used.end())
        blobs_.remove(sha256);
}

std::uint64_t Objects::remove(const ObjectRow &object) {
    std::lock_guard guard(store_lock_);
    // The caller's row may be out of date. When another request has deleted the object meanwhile,
    // this answers 404 and leaves the blob alone.
    if (!db_.remove_object(object.id))
        throw HttpError(404, "File not found.");
    remove_blob_if_unused(object.sha256);
    return object.size;
}

std::string Objects::private_url(const ObjectRow &object) {
    // At time 1000 with 300 seconds the address carries 1300; check_private accepts it at 1300 and
    // refuses it at 1301.
    const std::string expires = std::to_string(clock_.now() + settings_.private_url_seconds);
    return settings_.files + "/private/" + object.id + "?expires=" + expires +
           "&signature=" + hmac_sha256_hex(settings_.signing_key, signed_message(object.id, expires));
}

ObjectRow Objects::check_private(const std::string &id, const std::string &expires, const std::string &signature) {
    // The signature covers the expiry text exactly as received, so it is checked before that text
    // is read as a number.
    const std::string expected = hmac_sha256_hex(settings_.signing_key, signed_message(id, expires));
    if (expires.empty() || !constant_time_equal(expected, signature))
        throw HttpError(403, "This file address is not valid.");
    char *end = nullptr;
    const long long until = std::strtoll(expires.c_str(), &end, 10);
    if (!end || *end || until < clock_.now())
        throw HttpError(403, "This file address has expired.");
    const std::optional<ObjectRow> o = db_.object(id);
    if (!o)
        throw HttpError(404, "No such private file.");
    return *o;
}

std::pair<std::string, bool> Objects::share(const ObjectRow &object) {
    // Held across lookup and insert, so two requests at once get one token instead of making two.
    std::lock_guard guard(store_lock_);
    if (const auto token = db_.share_token(object.id))
        return {*token, false};
    const std::string token = random_hex(16); // 128 bits
    db_.add_share(token, object.id);
    return {token, true};
}

int Objects::revoke(const ObjectRow &object) {
    return db_.revoke_shares(object.id);
}

std::optional<ObjectRow> Objects::shared(const std::string &token) {
    if (token.size() > 128)
        return std::nullopt;
    return db_.shared_object(token);
}

int Objects::expire() {
    const std::int64_t now = clock_.now();
    int removed = 0;
    // Candidates are gathered without the lock, so a row may be gone by its turn; remove_object
    // then returns false and it is not counted.
    std::vector<ObjectRow> candidates =
        settings_.keep_days > 0 ? db_.objects_created_before(now - std::int64_t(settings_.keep_days) * 86400)
                                : std::vector<ObjectRow>{};
    for (const ObjectRow &o : db_.all_objects()) {
        if (o.expires_at && *o.expires_at <= now)
            candidates.push_back(o);
    }
    std::set<std::string> done;
    for (const ObjectRow &o : candidates) {
        // An object can be both past its expiry and older than keep_days, and so be listed twice.
        if (!done.insert(o.id).second)
            continue;
        // Taken anew for each object, so uploads can get in between removals.
        std::lock_guard guard(store_lock_);
        if (db_.remove_object(o.id)) {
            remove_blob_if_unused(o.sha256);
            ++removed;
        }
    }
    return removed;
}

int Objects::sweep() {
    // Held for the whole pass: upload adopts a blob before adding its row, and in between the blob
    // would look unused here.
    std::lock_guard guard(store_lock_);
    const std::vector<std::string> used = db_.referenced_blobs();
    const std::set<std::string> keep(used.begin(), used.end());
    int removed = 0;
    for (const std::string &sha : blobs_.list()) {
        if (!keep.count(sha)) {
            blobs_.remove(sha);
            ++removed;
        }
    }
    return removed;
}

} // namespace vexmira::cloud
