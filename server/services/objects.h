#pragma once

// Stored objects: uploads (content sniffed, quota and size checked, bytes durable before the row),
// listing, renaming, deleting, private file addresses signed with HMAC-SHA256 over the object and an
// expiry, share links of 128 random bits, and the sweeps (expired uploads, blobs without a row).

#include "settings.h"
#include "store/blobs.h"
#include "store/database.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vexmira::cloud {

class TempFile;

// The content type of bytes that begin with `head`, when they are a picture or video the service
// takes (PNG, JPEG, GIF, WebP, MP4); empty for anything else.
std::string sniff_content_type(const std::string &head);

struct Storage {
    std::string plan;
    std::uint64_t used_bytes = 0, quota_bytes = 0;
    double percent_used = 0;
};

class Objects {
public:
    Objects(Database &db, Blobs &blobs, const Settings &settings, const Clock &clock);

    // Stores an uploaded file (already on disk, with its size, digest and first bytes); throws
    // HttpError (400, 413, 415).
    ObjectRow upload(const AccountRow &account, const std::string &filename, TempFile &file, std::uint64_t size,
                     const std::string &sha256, const std::string &head);
    // An object of the account; throws 404 with `missing` as the error.
    ObjectRow owned(const AccountRow &account, const std::string &id, const char *missing);
    std::vector<ObjectRow> list(const AccountRow &account);
    Storage storage(const AccountRow &account);
    void rename(const ObjectRow &object, const std::string &filename);
    // Deletes the object, its links and (when no other row names them) its bytes; the bytes freed.
    std::uint64_t remove(const ObjectRow &object);

    // The private file address of an object, valid for the configured time.
    std::string private_url(const ObjectRow &object);
    // The object a private file address names; throws 403 when the signature is wrong or has expired,
    // 404 when the object is gone.
    ObjectRow check_private(const std::string &id, const std::string &expires, const std::string &signature);

    // The object's share token, made when it has none; whether it was made now.
    std::pair<std::string, bool> share(const ObjectRow &object);
    // Removes every link of the object; how many.
    int revoke(const ObjectRow &object);
    std::optional<ObjectRow> shared(const std::string &token);

    // The local file of a blob.
    std::string blob_path(const std::string &sha256) const { return blobs_.path(sha256); }

    // Removes uploads past their expiry (and, with keep_days, older ones); how many went.
    int expire();
    // Removes blobs that no row names; how many went.
    int sweep();

private:
    void remove_blob_if_unused(const std::string &sha256);

    Database &db_;
    Blobs &blobs_;
    const Settings &settings_;
    const Clock &clock_;
    // Held while a blob is adopted and its row committed, and while an unused blob is removed, so a
    // new row never names a blob that a removal is taking away.
    std::mutex store_lock_;
};

} // namespace vexmira::cloud
