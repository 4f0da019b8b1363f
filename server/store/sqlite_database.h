/*
 * Declares the SQLite form of the Database interface and the list of schema changes it applies.
 * Callers see plain row structs and optionals; the prepared statements stay private to the
 * implementation. The methods share one connection and one lock, so they can be called from
 * several threads but run one after another. A long call such as backup() therefore holds up the
 * others.
 */
#pragma once

#include "database.h"

#include <memory>
#include <mutex>

// Declared here so that users of this header do not need sqlite3.h.
struct sqlite3;

namespace vexmira::cloud {

// The embedded default: one SQLite file in write-ahead-log mode, migrated to the newest schema when
// opened. One connection, used by one thread at a time.
class SqliteDatabase : public Database {
public:
    // Opens (creating when missing) and migrates; throws std::runtime_error with a clear message.
    explicit SqliteDatabase(const std::string &path);
    ~SqliteDatabase() override;

    // The schema version in force (the number of the last migration applied).
    int schema_version();

    std::int64_t add_account(const AccountRow &account) override;
    std::optional<AccountRow> account_named(const std::string &name) override;
    std::optional<AccountRow> account(std::int64_t id) override;
    std::vector<AccountRow> accounts() override;
    bool remove_account(std::int64_t id) override;
    void set_password(std::int64_t id, const std::string &hash) override;
    void set_plan(std::int64_t id, const std::string &plan, std::uint64_t quota_bytes) override;
    void set_totp_secret(std::int64_t id, const std::string &secret) override;
    void set_every_quota(std::uint64_t quota_bytes) override;
    // True only when step is later than the last one used; it is then stored as used.
    bool use_totp_step(std::int64_t id, std::int64_t step) override;

    void add_session(const std::string &token_hash, const SessionRow &session) override;
    // Empty for an unknown or expired token. It may also write the time of last use.
    std::optional<SessionRow> session(const std::string &token_hash, std::int64_t now) override;
    std::vector<SessionRow> sessions(std::int64_t account_id) override;
    // Pass 0 as session_id to remove all sessions of the account.
    int revoke_sessions(std::int64_t account_id, std::int64_t session_id) override;
    void clear_sessions() override;

    void add_challenge(const std::string &token_hash, std::int64_t account_id, std::int64_t expires_at) override;
    std::optional<std::int64_t> challenge(const std::string &token_hash, std::int64_t now) override;
    void remove_challenge(const std::string &token_hash) override;

    // Returns the stored row with its new id; the id in the argument is ignored.
    ObjectRow add_object(const ObjectRow &object) override;
    std::optional<ObjectRow> object(const std::string &id) override;
    std::vector<ObjectRow> objects(std::int64_t account_id) override;
    std::vector<ObjectRow> all_objects() override;
    std::vector<ObjectRow> objects_created_before(std::int64_t time) override;
    std::uint64_t used_bytes(std::int64_t account_id) override;
    bool rename_object(const std::string &id, const std::string &filename) override;
    bool remove_object(const std::string &id) override;

    std::optional<std::string> share_token(const std::string &object_id) override;
    void add_share(const std::string &token, const std::string &object_id) override;
    int revoke_shares(const std::string &object_id) override;
    std::optional<ObjectRow> shared_object(const std::string &token) override;

    void add_frame(const FrameRow &frame, const std::string &code) override;
    std::optional<FrameRow> frame_with_code(const std::string &code) override;
    void add_frame_token(const std::string &token_hash, const std::string &frame_id) override;
    std::optional<FrameRow> frame_with_token(const std::string &token_hash) override;
    bool remove_frame_token(const std::string &token_hash) override;
    bool add_to_gallery(const std::string &frame_id, const std::string &url) override;
    std::vector<FrameRow> frames() override;
    int frame_count() override;

    void put_legacy(const NamedBlob &file) override;
    std::optional<NamedBlob> legacy(const std::string &name) override;
    void put_package(const NamedBlob &file) override;
    std::optional<NamedBlob> package(const std::string &name) override;
    void clear_packages() override;

    std::optional<std::string> value(const std::string &key) override;
    void set_value(const std::string &key, const std::string &value) override;

    std::vector<std::string> referenced_blobs() override;
    // Empties the content tables but keeps the accounts.
    void clear_content() override;
    void backup(const std::string &path) override;

private:
    class Statement;
    // Does not lock; callers hold lock_ or run inside the constructor.
    void exec(const char *sql);
    void migrate();
    std::vector<ObjectRow> object_rows(const char *sql, std::int64_t arg, bool with_arg);
    // sql is the text after the FROM clause and has one placeholder, bound to arg.
    std::optional<FrameRow> frame_where(const char *sql, const std::string &arg);
    std::optional<NamedBlob> named_blob(const char *sql, const std::string &name);

    // Owned: opened in the constructor and closed in the destructor.
    sqlite3 *db_ = nullptr;
    // Recursive because frames() holds it while calling frame_where(), which locks again.
    std::recursive_mutex lock_;
};

// The numbered migrations built into the program, in order: (number, SQL).
struct Migration {
    // Stored as the schema version once applied. It must be above 0, the version of a new file,
    // and rise through the list.
    int number;
    // May hold several statements. It runs inside a transaction, so it must not begin or commit
    // one itself.
    const char *sql;
};
// Sorted by rising number; opening a database relies on the last entry being the newest.
const std::vector<Migration> &migrations();

} // namespace vexmira::cloud
