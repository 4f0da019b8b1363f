#pragma once

// The service's metadata behind one interface: accounts, sessions, stored objects, shares, frames,
// legacy files, packages and a few named values. Every call is one transaction; implementations are
// safe to call from many threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexmira::cloud {

struct AccountRow {
    std::int64_t id = 0;
    std::string name, password_hash;
    std::string totp_secret; // raw bytes; empty: no second step
    std::int64_t totp_last_step = 0;
    std::string plan;
    std::uint64_t quota_bytes = 0;
};

struct SessionRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string device;
    std::int64_t created_at = 0, expires_at = 0, last_used_at = 0;
};

struct ObjectRow {
    std::string id;
    std::int64_t account_id = 0;
    std::string filename, content_type, object_type, sha256;
    std::uint64_t size = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> expires_at;
    bool shared = false;
};

struct FrameRow {
    std::string frame_id, name, owner, region;
    std::vector<std::string> gallery;
};

struct NamedBlob {
    std::string name, sha256, content_type;
    std::uint64_t size = 0;
};

class Database {
public:
    virtual ~Database() = default;

    // Accounts.
    virtual std::int64_t add_account(const AccountRow &account) = 0; // throws when the name is taken
    virtual std::optional<AccountRow> account_named(const std::string &name) = 0;
    virtual std::optional<AccountRow> account(std::int64_t id) = 0;
    virtual std::vector<AccountRow> accounts() = 0;
    virtual bool remove_account(std::int64_t id) = 0;
    virtual void set_password(std::int64_t id, const std::string &hash) = 0;
    virtual void set_plan(std::int64_t id, const std::string &plan, std::uint64_t quota_bytes) = 0;
    virtual void set_totp_secret(std::int64_t id, const std::string &secret) = 0;
    virtual void set_every_quota(std::uint64_t quota_bytes) = 0;
    // Records that a code of this time step was used; false when this or a later step was used before.
    virtual bool use_totp_step(std::int64_t id, std::int64_t step) = 0;

    // Sessions, found by the hash of their token.
    virtual void add_session(const std::string &token_hash, const SessionRow &session) = 0;
    virtual std::optional<SessionRow> session(const std::string &token_hash, std::int64_t now) = 0;
    virtual std::vector<SessionRow> sessions(std::int64_t account_id) = 0;
    // Removes one session of an account (`session_id`) or, with 0, all of them; how many went.
    virtual int revoke_sessions(std::int64_t account_id, std::int64_t session_id) = 0;
    virtual void clear_sessions() = 0; // every session and sign-in attempt

    // Sign-in attempts waiting for their second step.
    virtual void add_challenge(const std::string &token_hash, std::int64_t account_id, std::int64_t expires_at) = 0;
    virtual std::optional<std::int64_t> challenge(const std::string &token_hash, std::int64_t now) = 0;
    virtual void remove_challenge(const std::string &token_hash) = 0;

    // Stored objects; ids are "obj" and a number counting up from 00001.
    virtual ObjectRow add_object(const ObjectRow &object) = 0; // fills id
    virtual std::optional<ObjectRow> object(const std::string &id) = 0;
    virtual std::vector<ObjectRow> objects(std::int64_t account_id) = 0; // newest first
    virtual std::vector<ObjectRow> all_objects() = 0;                    // oldest first
    virtual std::vector<ObjectRow> objects_created_before(std::int64_t time) = 0;
    virtual std::uint64_t used_bytes(std::int64_t account_id) = 0;
    virtual bool rename_object(const std::string &id, const std::string &filename) = 0;
    virtual bool remove_object(const std::string &id) = 0; // its shares go with it

    // Share links.
    virtual std::optional<std::string> share_token(const std::string &object_id) = 0;
    virtual void add_share(const std::string &token, const std::string &object_id) = 0;
    virtual int revoke_shares(const std::string &object_id) = 0;
    virtual std::optional<ObjectRow> shared_object(const std::string &token) = 0;

    // Picture frames.
    virtual void add_frame(const FrameRow &frame, const std::string &code) = 0;
    virtual std::optional<FrameRow> frame_with_code(const std::string &code) = 0;
    virtual void add_frame_token(const std::string &token_hash, const std::string &frame_id) = 0;
    virtual std::optional<FrameRow> frame_with_token(const std::string &token_hash) = 0;
    virtual bool remove_frame_token(const std::string &token_hash) = 0;
    // Adds a link to the gallery; false when it is there already.
    virtual bool add_to_gallery(const std::string &frame_id, const std::string &url) = 0;
    virtual std::vector<FrameRow> frames() = 0;
    virtual int frame_count() = 0;

    // Files of the legacy public host, and packages under /downloads/.
    virtual void put_legacy(const NamedBlob &file) = 0;
    virtual std::optional<NamedBlob> legacy(const std::string &name) = 0;
    virtual void put_package(const NamedBlob &file) = 0;
    virtual std::optional<NamedBlob> package(const std::string &name) = 0;
    virtual void clear_packages() = 0;

    // Named values (the version record, settings made at run time).
    virtual std::optional<std::string> value(const std::string &key) = 0;
    virtual void set_value(const std::string &key, const std::string &value) = 0;

    // Every blob digest a row names.
    virtual std::vector<std::string> referenced_blobs() = 0;
    // Forgets everything but accounts (the test mode's reset); object numbers start again at 1.
    virtual void clear_content() = 0;
    // A consistent copy of the whole database at `path`.
    virtual void backup(const std::string &path) = 0;
};

} // namespace vexmira::cloud
