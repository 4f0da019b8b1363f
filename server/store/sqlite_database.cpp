#include "sqlite_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace vexmira::cloud {

// One prepared statement, finalised when it goes; binds count from 1.
class SqliteDatabase::Statement {
public:
    // When prepare fails, SQLite leaves stmt_ null, so nothing needs finalising even though the
    // destructor does not run for a constructor that throws. Only the first statement in sql is
    // compiled; text with several goes through exec().
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // stmt_ has one owner; a copy would finalise the same handle twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // The binds return *this so that a statement can be prepared, bound and run in one expression;
    // the temporary is finalised when that expression ends.
    Statement &bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be passed.
    Statement &bind(int i, const std::string &v) {
        sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Stores the bytes as a BLOB, for values such as the TOTP secret that need not be valid text.
    Statement &bind_blob(int i, const std::string &v) {
        sqlite3_bind_blob(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty optional is stored as NULL. integer() reads NULL as 0, so a reader that must tell
    // the two apart asks is_null() first.
    Statement &bind(int i, const std::optional<std::int64_t> &v) {
        if (v)
            sqlite3_bind_int64(stmt_, i, *v);
        else
            sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // True while there is a row.
    bool step() {
        // Do not step again after false: SQLite would reset the statement and run it from the
        // start.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_));
    }
    // Steps to the end and drops any rows. Binding alone changes nothing; a write happens only
    // when it is stepped.
    void run() {
        while (step()) {
        }
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    // Reads through the blob call, so text and BLOB columns both come back byte for byte, zero
    // bytes included. The pointer is fetched before the length, the order SQLite asks for. SQLite
    // gives a null pointer for NULL and for a zero-length blob; both become an empty string.
    std::string text(int col) const {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    // Borrowed for error messages; the SqliteDatabase closes it.
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

namespace {

// object_of() reads this list by position, from o.id at 0 to the shared flag at 9, so a column
// added in the middle shifts the indexes there. The text ends in a space so that a WHERE, JOIN or
// ORDER BY can be appended. The flag is worked out from the shares table at query time and is not
// stored with the object.
constexpr const char *OBJECT_COLUMNS =
    "SELECT o.id, o.account_id, o.filename, o.content_type, o.object_type, o.sha256, o.size, o.created_at, "
    "o.expires_at, EXISTS(SELECT 1 FROM shares s WHERE s.object_id = o.id) FROM objects o ";

// A template because Statement is a private nested class that a free function cannot name; its
// type is deduced instead. The statement must stand on a row, so step() has to have just returned
// true.
template <class S>
ObjectRow object_of(const S &s) {
    ObjectRow o;
    o.id = s.text(0);
    o.account_id = s.integer(1);
    o.filename = s.text(2);
    o.content_type = s.text(3);
    o.object_type = s.text(4);
    o.sha256 = s.text(5);
    // SQLite integers are signed 64-bit, so sizes and quotas are cast on the way in and cast back
    // when read.
    o.size = std::uint64_t(s.integer(6));
    o.created_at = s.integer(7);
    // A NULL expiry leaves the optional empty instead of turning into time 0.
    if (!s.is_null(8))
        o.expires_at = s.integer(8);
    o.shared = s.integer(9) != 0;
    return o;
}

// Read by position in account_of(), so the two must change together.
constexpr const char *ACCOUNT_COLUMNS =
    "SELECT id, name, password_hash, totp_secret, totp_last_step, plan, quota_bytes FROM accounts ";

template <class S>
AccountRow account_of(const S &s) {
    AccountRow a;
    a.id = s.integer(0);
    a.name = s.text(1);
    a.password_hash = s.text(2);
    a.totp_secret = s.text(3);
    a.totp_last_step = s.integer(4);
    a.plan = s.text(5);
    a.quota_bytes = std::uint64_t(s.integer(6));
    return a;
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message and
        // must still be closed, and the message is copied first because closing frees it. The
        // handle is null only when memory ran out.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open the database " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    try {
        exec("PRAGMA journal_mode=WAL");
        // A commit is on disk when it returns: an acknowledged upload survives a power cut.
        exec("PRAGMA synchronous=FULL");
        // This setting belongs to the connection and is not stored in the file. SQLite ignores it
        // inside a transaction, so it comes before migrate(), and the migrations run with foreign
        // keys enforced.
        exec("PRAGMA foreign_keys=ON");
        migrate();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is closed
        // here before the error goes on.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// Statements are local to the methods, so none is open by now; sqlite3_close refuses a connection
// that still has unfinalised ones. Closing a null handle does nothing.
SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

// Runs one or more statements separated by semicolons and ignores their rows. It takes no lock
// itself: the caller holds lock_ or is still in the constructor. SQLite allocates the error text,
// so it is copied and freed before the throw.
void SqliteDatabase::exec(const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("database: " + why);
    }
}

// user_version is a number in the file's header that SQLite leaves to the application. It is 0 in
// a new file, so the migrations then start from the beginning.
int SqliteDatabase::schema_version() {
    std::lock_guard guard(lock_);
    Statement s(db_, "PRAGMA user_version");
    return s.step() ? int(s.integer(0)) : 0;
}

// Applies the migrations above the stored version in list order. With a list ending at 5, a file
// at 3 gets 4 and 5, and a file at 6 is refused. The list must be in rising order, since its last
// entry is taken for the newest. Each migration has its own transaction, so when 5 fails, 4 stays
// applied and the next start resumes at 5.
void SqliteDatabase::migrate() {
    const int current = schema_version();
    const auto &all = migrations();
    if (!all.empty() && current > all.back().number)
        throw std::runtime_error("the database was made by a newer vexmira-cloud (schema " +
                                 std::to_string(current) + ")");
    for (const Migration &m : all) {
        if (m.number <= current)
            continue;
        // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and
        // not halfway through the migration.
        exec("BEGIN IMMEDIATE");
        try {
            exec(m.sql);
            exec(("PRAGMA user_version=" + std::to_string(m.number)).c_str());
            exec("COMMIT");
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    }
}

// ---- accounts ---------------------------------------------------------------------------------------

std::int64_t SqliteDatabase::add_account(const AccountRow &a) {
    std::lock_guard guard(lock_);
    // The id and totp_last_step in the passed row are not used: SQLite assigns the id, which is
    // returned, and the step is left to the column's default.
    Statement s(db_, "INSERT INTO accounts(name, password_hash, totp_secret, plan, quota_bytes) VALUES(?,?,?,?,?)");
    s.bind(1, a.name).bind(2, a.password_hash).bind_blob(3, a.totp_secret).bind(4, a.plan);
    s.bind(5, std::int64_t(a.quota_bytes)).run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<AccountRow> SqliteDatabase::account_named(const std::string &name) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(ACCOUNT_COLUMNS) + "WHERE name = ?").c_str());
    s.bind(1, name);
    return s.step() ? std::optional(account_of(s)) : std::nullopt;
}

std::optional<AccountRow> SqliteDatabase::account(std::int64_t id) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(ACCOUNT_COLUMNS) + "WHERE id = ?").c_str());
    s.bind(1, id);
    return s.step() ? std::optional(account_of(s)) : std::nullopt;
}

std::vector<AccountRow> SqliteDatabase::accounts() {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(ACCOUNT_COLUMNS) + "ORDER BY name").c_str());
    std::vector<AccountRow> out;
    while (s.step())
        out.push_back(account_of(s));
    return out;
}

// False when there was no such account. sqlite3_changes counts the rows this DELETE removed
// itself, not rows removed by foreign key actions.
bool SqliteDatabase::remove_account(std::int64_t id) {
    std::lock_guard guard(lock_);
    Statement s(db_, "DELETE FROM accounts WHERE id = ?");
    s.bind(1, id).run();
    return sqlite3_changes(db_) > 0;
}

void SqliteDatabase::set_password(std::int64_t id, const std::string &hash) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE accounts SET password_hash = ? WHERE id = ?").bind(1, hash).bind(2, id).run();
}

void SqliteDatabase::set_plan(std::int64_t id, const std::string &plan, std::uint64_t quota_bytes) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE accounts SET plan = ?, quota_bytes = ? WHERE id = ?")
        .bind(1, plan)
        .bind(2, std::int64_t(quota_bytes))
        .bind(3, id)
        .run();
}

// The last used step goes back to 0 together with the secret, so a step used with the old secret
// does not block the same step with the new one.
void SqliteDatabase::set_totp_secret(std::int64_t id, const std::string &secret) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE accounts SET totp_secret = ?, totp_last_step = 0 WHERE id = ?")
        .bind_blob(1, secret)
        .bind(2, id)
        .run();
}

// There is no WHERE: accounts on all plans get this quota, and their plan names stay as they were.
void SqliteDatabase::set_every_quota(std::uint64_t quota_bytes) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE accounts SET quota_bytes = ?").bind(1, std::int64_t(quota_bytes)).run();
}

// Checks and records the step in one UPDATE, so two sign-ins with the same code cannot both
// succeed. With 100 stored, step 100 or 99 matches no row and gives false, while 101 is stored and
// gives true. An unknown account also gives false.
bool SqliteDatabase::use_totp_step(std::int64_t id, std::int64_t step) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE accounts SET totp_last_step = ? WHERE id = ? AND totp_last_step < ?")
        .bind(1, step)
        .bind(2, id)
        .bind(3, step)
        .run();
    return sqlite3_changes(db_) == 1;
}

// ---- sessions and sign-in attempts -----------------------------------------------------------------

void SqliteDatabase::add_session(const std::string &token_hash, const SessionRow &r) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT INTO sessions(account_id, token_hash, device, created_at, expires_at, last_used_at) "
                   "VALUES(?,?,?,?,?,?)")
        .bind(1, r.account_id)
        .bind(2, token_hash)
        .bind(3, r.device)
        .bind(4, r.created_at)
        .bind(5, r.expires_at)
        .bind(6, r.last_used_at)
        .run();
}

// A session counts while expires_at is greater than now, so it is already gone in the second it
// expires. With a last use stored at 1000, a request at 1059 writes nothing and one at 1060 stores
// 1060. The returned row still holds the earlier last use.
std::optional<SessionRow> SqliteDatabase::session(const std::string &token_hash, std::int64_t now) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT id, account_id, device, created_at, expires_at, last_used_at FROM sessions "
                     "WHERE token_hash = ? AND expires_at > ?");
    s.bind(1, token_hash).bind(2, now);
    if (!s.step())
        return std::nullopt;
    SessionRow r{s.integer(0), s.integer(1), s.text(2), s.integer(3), s.integer(4), s.integer(5)};
    // The last use is kept to the minute: most requests then write nothing.
    if (now - r.last_used_at >= 60)
        Statement(db_, "UPDATE sessions SET last_used_at = ? WHERE id = ?").bind(1, now).bind(2, r.id).run();
    return r;
}

// Expired sessions are listed too, as there is no time check here.
std::vector<SessionRow> SqliteDatabase::sessions(std::int64_t account_id) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT id, account_id, device, created_at, expires_at, last_used_at FROM sessions "
                     "WHERE account_id = ? ORDER BY id");
    s.bind(1, account_id);
    std::vector<SessionRow> out;
    while (s.step())
        out.push_back(SessionRow{s.integer(0), s.integer(1), s.text(2), s.integer(3), s.integer(4), s.integer(5)});
    return out;
}

// A session_id of 0 stands for all sessions of the account. Otherwise both ids must match, so one
// account cannot revoke another's session. Returns how many were removed.
int SqliteDatabase::revoke_sessions(std::int64_t account_id, std::int64_t session_id) {
    std::lock_guard guard(lock_);
    if (session_id == 0)
        Statement(db_, "DELETE FROM sessions WHERE account_id = ?").bind(1, account_id).run();
    else
        Statement(db_, "DELETE FROM sessions WHERE account_id = ? AND id = ?").bind(1, account_id).bind(2, session_id).run();
    return sqlite3_changes(db_);
}

void SqliteDatabase::clear_sessions() {
    std::lock_guard guard(lock_);
    // Uses exec() because a Statement would compile only the first of the two deletes.
    exec("DELETE FROM sessions; DELETE FROM challenges;");
}

void SqliteDatabase::add_challenge(const std::string &token_hash, std::int64_t account_id, std::int64_t expires_at) {
    std::lock_guard guard(lock_);
    // Clears out old challenges, with the new expiry as the clock because the current time is not
    // passed in. A new expiry of 1000000 removes those that expired at or before 913600. Nothing
    // still valid is lost as long as a challenge lives no longer than a day. Rows that expired
    // later stay for now, but challenge() does not accept them.
    Statement(db_, "DELETE FROM challenges WHERE expires_at <= ?").bind(1, expires_at - 24 * 3600).run();
    Statement(db_, "INSERT INTO challenges(token_hash, account_id, expires_at) VALUES(?,?,?)")
        .bind(1, token_hash)
        .bind(2, account_id)
        .bind(3, expires_at)
        .run();
}

// Only looks the token up. A caller that wants it to work once must call remove_challenge()
// afterwards.
std::optional<std::int64_t> SqliteDatabase::challenge(const std::string &token_hash, std::int64_t now) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT account_id FROM challenges WHERE token_hash = ? AND expires_at > ?");
    s.bind(1, token_hash).bind(2, now);
    return s.step() ? std::optional(s.integer(0)) : std::nullopt;
}

void SqliteDatabase::remove_challenge(const std::string &token_hash) {
    std::lock_guard guard(lock_);
    Statement(db_, "DELETE FROM challenges WHERE token_hash = ?").bind(1, token_hash).run();
}

// ---- objects and shares ---------------------------------------------------------------------------

ObjectRow SqliteDatabase::add_object(const ObjectRow &o) {
    std::lock_guard guard(lock_);
    // The insert and the change of id are one transaction, so other connections do not see the
    // temporary id.
    exec("BEGIN IMMEDIATE");
    try {
        // The final id is built from seq, which is known only after the insert. Until then 16
        // random bytes in hex fill the column without clashing with another row.
        Statement s(db_, "INSERT INTO objects(id, account_id, filename, content_type, object_type, sha256, size, "
                         "created_at, expires_at) VALUES(hex(randomblob(16)),?,?,?,?,?,?,?,?)");
        s.bind(1, o.account_id).bind(2, o.filename).bind(3, o.content_type).bind(4, o.object_type);
        s.bind(5, o.sha256).bind(6, std::int64_t(o.size)).bind(7, o.created_at).bind(8, o.expires_at).run();
        const std::int64_t seq = sqlite3_last_insert_rowid(db_);
        char id[32];
        // Pads to at least five digits and grows beyond that: 7 gives obj00007 and 123456 gives
        // obj123456. The longest 64-bit number still fits in the 32 bytes.
        std::snprintf(id, sizeof id, "obj%05lld", static_cast<long long>(seq));
        Statement(db_, "UPDATE objects SET id = ? WHERE seq = ?").bind(1, std::string(id)).bind(2, seq).run();
        exec("COMMIT");
        ObjectRow out = o;
        out.id = id;
        // A new object has no shares yet, whatever the caller's row said.
        out.shared = false;
        return out;
    } catch (...) {
        // The statements were local to the try block, so they are finalised before the rollback
        // runs.
        exec("ROLLBACK");
        throw;
    }
}

// Appends sql to the common select, so it must be fixed text with at most one placeholder. arg is
// ignored unless with_arg is true.
std::vector<ObjectRow> SqliteDatabase::object_rows(const char *sql, std::int64_t arg, bool with_arg) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(OBJECT_COLUMNS) + sql).c_str());
    if (with_arg)
        s.bind(1, arg);
    std::vector<ObjectRow> out;
    while (s.step())
        out.push_back(object_of(s));
    return out;
}

std::optional<ObjectRow> SqliteDatabase::object(const std::string &id) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(OBJECT_COLUMNS) + "WHERE o.id = ?").c_str());
    s.bind(1, id);
    return s.step() ? std::optional(object_of(s)) : std::nullopt;
}

// Newest first; the other two listings below run oldest first.
std::vector<ObjectRow> SqliteDatabase::objects(std::int64_t account_id) {
    return object_rows("WHERE o.account_id = ? ORDER BY o.seq DESC", account_id, true);
}

std::vector<ObjectRow> SqliteDatabase::all_objects() {
    return object_rows("ORDER BY o.seq", 0, false);
}

std::vector<ObjectRow> SqliteDatabase::objects_created_before(std::int64_t time) {
    return object_rows("WHERE o.created_at < ? ORDER BY o.seq", time, true);
}

// SUM over no rows is NULL, which COALESCE turns into 0. Sizes are added per object, so two
// objects with the same sha256 count twice.
std::uint64_t SqliteDatabase::used_bytes(std::int64_t account_id) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT COALESCE(SUM(size), 0) FROM objects WHERE account_id = ?");
    s.bind(1, account_id);
    return s.step() ? std::uint64_t(s.integer(0)) : 0;
}

// False when no object has this id. A row that already had the same name still counts as changed.
bool SqliteDatabase::rename_object(const std::string &id, const std::string &filename) {
    std::lock_guard guard(lock_);
    Statement(db_, "UPDATE objects SET filename = ? WHERE id = ?").bind(1, filename).bind(2, id).run();
    return sqlite3_changes(db_) > 0;
}

bool SqliteDatabase::remove_object(const std::string &id) {
    std::lock_guard guard(lock_);
    Statement(db_, "DELETE FROM objects WHERE id = ?").bind(1, id).run();
    return sqlite3_changes(db_) > 0;
}

// An object may have several share rows; the one with the lowest rowid is returned.
std::optional<std::string> SqliteDatabase::share_token(const std::string &object_id) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT token FROM shares WHERE object_id = ? ORDER BY rowid LIMIT 1");
    s.bind(1, object_id);
    return s.step() ? std::optional(s.text(0)) : std::nullopt;
}

void SqliteDatabase::add_share(const std::string &token, const std::string &object_id) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT INTO shares(token, object_id) VALUES(?,?)").bind(1, token).bind(2, object_id).run();
}

int SqliteDatabase::revoke_shares(const std::string &object_id) {
    std::lock_guard guard(lock_);
    Statement(db_, "DELETE FROM shares WHERE object_id = ?").bind(1, object_id).run();
    return sqlite3_changes(db_);
}

// The join uses the alias t because the common select already uses s for its own look at shares.
std::optional<ObjectRow> SqliteDatabase::shared_object(const std::string &token) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string(OBJECT_COLUMNS) + "JOIN shares t ON t.object_id = o.id WHERE t.token = ?").c_str());
    s.bind(1, token);
    return s.step() ? std::optional(object_of(s)) : std::nullopt;
}

// ---- frames ---------------------------------------------------------------------------------------

std::optional<FrameRow> SqliteDatabase::frame_where(const char *sql, const std::string &arg) {
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string("SELECT f.frame_id, f.name, f.owner, f.region FROM frames f ") + sql).c_str());
    s.bind(1, arg);
    if (!s.step())
        return std::nullopt;
    FrameRow f{s.text(0), s.text(1), s.text(2), s.text(3), {}};
    // The gallery is a second query, run while the first statement still stands on its row, and is
    // returned in position order.
    Statement g(db_, "SELECT url FROM gallery WHERE frame_id = ? ORDER BY position");
    g.bind(1, f.frame_id);
    while (g.step())
        f.gallery.push_back(g.text(0));
    return f;
}

void SqliteDatabase::add_frame(const FrameRow &f, const std::string &code) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT INTO frames(frame_id, name, owner, region, code) VALUES(?,?,?,?,?)")
        .bind(1, f.frame_id)
        .bind(2, f.name)
        .bind(3, f.owner)
        .bind(4, f.region)
        .bind(5, code)
        .run();
}

std::optional<FrameRow> SqliteDatabase::frame_with_code(const std::string &code) {
    return frame_where("WHERE f.code = ?", code);
}

void SqliteDatabase::add_frame_token(const std::string &token_hash, const std::string &frame_id) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT INTO frame_tokens(token_hash, frame_id) VALUES(?,?)").bind(1, token_hash).bind(2, frame_id).run();
}

std::optional<FrameRow> SqliteDatabase::frame_with_token(const std::string &token_hash) {
    return frame_where("JOIN frame_tokens t ON t.frame_id = f.frame_id WHERE t.token_hash = ?", token_hash);
}

bool SqliteDatabase::remove_frame_token(const std::string &token_hash) {
    std::lock_guard guard(lock_);
    Statement(db_, "DELETE FROM frame_tokens WHERE token_hash = ?").bind(1, token_hash).run();
    return sqlite3_changes(db_) > 0;
}

// Positions start at 1 and go on from the highest: after 1, 2 and 3 comes 4. A row that breaks a
// uniqueness rule of the table is skipped and gives false. IGNORE does not cover foreign keys, so
// a failure there throws.
bool SqliteDatabase::add_to_gallery(const std::string &frame_id, const std::string &url) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT OR IGNORE INTO gallery(frame_id, position, url) "
                   "VALUES(?, (SELECT COALESCE(MAX(position), 0) + 1 FROM gallery WHERE frame_id = ?), ?)")
        .bind(1, frame_id)
        .bind(2, frame_id)
        .bind(3, url)
        .run();
    return sqlite3_changes(db_) > 0;
}

std::vector<FrameRow> SqliteDatabase::frames() {
    std::lock_guard guard(lock_);
    // The ids are collected first and their statement finalised before the queries for each frame.
    // frame_where() takes lock_ again on the same thread, which works because the mutex is
    // recursive.
    std::vector<std::string> ids;
    {
        Statement s(db_, "SELECT frame_id FROM frames ORDER BY frame_id");
        while (s.step())
            ids.push_back(s.text(0));
    }
    std::vector<FrameRow> out;
    for (const std::string &id : ids) {
        if (auto f = frame_where("WHERE f.frame_id = ?", id))
            out.push_back(*f);
    }
    return out;
}

int SqliteDatabase::frame_count() {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT COUNT(*) FROM frames");
    return s.step() ? int(s.integer(0)) : 0;
}

// ---- legacy files, packages, values ---------------------------------------------------------------

std::optional<NamedBlob> SqliteDatabase::named_blob(const char *sql, const std::string &name) {
    std::lock_guard guard(lock_);
    Statement s(db_, sql);
    s.bind(1, name);
    if (!s.step())
        return std::nullopt;
    return NamedBlob{s.text(0), s.text(1), s.text(2), std::uint64_t(s.integer(3))};
}

// A file with the same name is replaced whole. Its earlier sha256 then drops out of
// referenced_blobs() unless another row uses it.
void SqliteDatabase::put_legacy(const NamedBlob &f) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT OR REPLACE INTO legacy_files(name, sha256, content_type, size) VALUES(?,?,?,?)")
        .bind(1, f.name)
        .bind(2, f.sha256)
        .bind(3, f.content_type)
        .bind(4, std::int64_t(f.size))
        .run();
}

std::optional<NamedBlob> SqliteDatabase::legacy(const std::string &name) {
    return named_blob("SELECT name, sha256, content_type, size FROM legacy_files WHERE name = ?", name);
}

void SqliteDatabase::put_package(const NamedBlob &f) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT OR REPLACE INTO packages(name, sha256, content_type, size) VALUES(?,?,?,?)")
        .bind(1, f.name)
        .bind(2, f.sha256)
        .bind(3, f.content_type)
        .bind(4, std::int64_t(f.size))
        .run();
}

std::optional<NamedBlob> SqliteDatabase::package(const std::string &name) {
    return named_blob("SELECT name, sha256, content_type, size FROM packages WHERE name = ?", name);
}

void SqliteDatabase::clear_packages() {
    std::lock_guard guard(lock_);
    exec("DELETE FROM packages");
}

std::optional<std::string> SqliteDatabase::value(const std::string &key) {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT value FROM named_values WHERE key = ?");
    s.bind(1, key);
    return s.step() ? std::optional(s.text(0)) : std::nullopt;
}

// REPLACE makes this both insert and update, so a key holds one value.
void SqliteDatabase::set_value(const std::string &key, const std::string &value) {
    std::lock_guard guard(lock_);
    Statement(db_, "INSERT OR REPLACE INTO named_values(key, value) VALUES(?,?)").bind(1, key).bind(2, value).run();
}

// UNION drops duplicates, so a digest used by several objects or tables is returned once.
std::vector<std::string> SqliteDatabase::referenced_blobs() {
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT sha256 FROM objects UNION SELECT sha256 FROM legacy_files "
                     "UNION SELECT sha256 FROM packages");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

// Shares go before objects, and gallery and frame tokens before frames, so rows that name others
// are deleted first while foreign keys are enforced. Resetting the sequence makes the next object
// obj00001 again. Accounts stay, with only their last TOTP step set back.
void SqliteDatabase::clear_content() {
    std::lock_guard guard(lock_);
    exec("BEGIN IMMEDIATE; DELETE FROM sessions; DELETE FROM challenges; DELETE FROM shares; DELETE FROM objects; "
         "DELETE FROM gallery; DELETE FROM frame_tokens; DELETE FROM frames; DELETE FROM legacy_files; "
         "DELETE FROM packages; DELETE FROM named_values; DELETE FROM sqlite_sequence WHERE name = 'objects'; "
         "UPDATE accounts SET totp_last_step = 0; COMMIT;");
}

void SqliteDatabase::backup(const std::string &path) {
    std::lock_guard guard(lock_);
    sqlite3 *dest = nullptr;
    if (sqlite3_open(path.c_str(), &dest) != SQLITE_OK) {
        const std::string why = dest ? sqlite3_errmsg(dest) : "out of memory";
        sqlite3_close(dest);
        throw std::runtime_error("cannot write the backup " + path + ": " + why);
    }
    // Copies through the live connection, so changes still in the write-ahead log are included;
    // copying the main file alone could miss them.
    sqlite3_backup *b = sqlite3_backup_init(dest, "main", db_, "main");
    // The -1 copies all pages in one step. lock_ is held throughout, so other calls on this object
    // wait. Only SQLITE_DONE means the copy is complete.
    int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    if (b)
        sqlite3_backup_finish(b);
    // Finishing the backup leaves its error in dest, so the message is read after that and before
    // dest is closed.
    const std::string why = sqlite3_errmsg(dest);
    sqlite3_close(dest);
    if (rc != SQLITE_DONE)
        throw std::runtime_error("the backup failed: " + why);
}

} // namespace vexmira::cloud
