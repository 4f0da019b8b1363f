/*
 * Signs users in and keeps their sessions. A password attempt passes the failure limits first,
 * then the hash check, and ends in a session or, for an account with a TOTP secret, in a challenge
 * that the second step trades for a session. Session and challenge tokens go to the caller in
 * clear and to the database as hashes, so later lookups hash what the client sends. One mutex
 * guards the in-memory failure table and the dummy hash; the limit functions lock it themselves,
 * so it must not be held when they are called.
 */
#include "accounts.h"

#include "crypto.h"
#include "store/digest.h"
#include "store/error.h"

#include <algorithm>
#include <iterator>
#include <ctime>
#include <stdexcept>

namespace vexmira::cloud {

namespace {

constexpr int TOTP_STEP_SECONDS = 30;
constexpr std::size_t TOKEN_BYTES = 32;     // 256 bits
constexpr std::size_t CHALLENGE_BYTES = 16; // 128 bits

} // namespace

// Converts to UTC in fixed-width fields, so 0 gives "1970-01-01T00:00:00Z".
std::string iso_time(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The ranges are spelled out so that the locale has no say and bytes outside ASCII are refused.
// Length is counted in bytes.
bool valid_account_name(const std::string &name) {
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == '@';
    });
}

Accounts::Accounts(Database &db, const Settings &settings, const Clock &clock)
    : db_(db), settings_(settings), clock_(clock) {}

std::string Accounts::token_hash(const std::string &token) {
    return sha256_hex(token);
}

// Seconds until `key` may try again, 0 if it may now. Call it with `lock_` held and a limit of at
// least 1. Looking up an unknown key leaves an empty entry behind, which the sweep in
// `record_failure` can remove.
int Accounts::retry_after(const std::string &key, int limit) {
    auto &times = failures_[key];
    const std::int64_t now = clock_.now();
    // Times are appended in order, so the expired ones are at the front.
    while (!times.empty() && times.front() <= now - settings_.failure_window_seconds)
        times.pop_front();
    if (int(times.size()) < limit)
        return 0;
    // Attempts open again when enough of the failures in the window have aged out of it.
    const std::int64_t opens = times[times.size() - std::size_t(limit)] + settings_.failure_window_seconds;
    return int(std::max<std::int64_t>(1, opens - now));
}

void Accounts::check_limits(const std::string &name, const std::string &address) {
    std::lock_guard guard(lock_);
    // Both keys have to be open, so the longer wait counts. The name is cut to 64 bytes here and
    // in `record_failure` alike; the two must build the same key or failures would not be found.
    const int wait = std::max(retry_after("account:" + name.substr(0, 64), settings_.account_failures),
                              retry_after("address:" + address, settings_.address_failures));
    if (wait > 0) {
        // Rounded up, so 61 seconds reads as 2 minutes, while the header carries the exact
        // seconds.
        const int minutes = (wait + 59) / 60;
        throw HttpError(429,
                        "Too many failed sign-in attempts. Please try again in " + std::to_string(minutes) +
                            (minutes == 1 ? " minute." : " minutes."),
                        {{"Retry-After", std::to_string(wait)}});
    }
}

void Accounts::record_failure(const std::string &name, const std::string &address) {
    std::lock_guard guard(lock_);
    const std::int64_t now = clock_.now();
    // Names are the client's to choose: keep the table from growing without end.
    if (failures_.size() > 10000) {
        // Drops the keys that are empty or whose newest failure has left the window. Keys with a
        // recent failure stay, even if the table is still above the threshold, since dropping them
        // would lift a running limit.
        for (auto it = failures_.begin(); it != failures_.end();)
            it = !it->second.empty() && it->second.back() > now - settings_.failure_window_seconds ? std::next(it)
                                                                                                    : failures_.erase(it);
    }
    failures_["account:" + name.substr(0, 64)].push_back(now);
    failures_["address:" + address].push_back(now);
}

void Accounts::reset_limits() {
    std::lock_guard guard(lock_);
    failures_.clear();
}

// Makes no checks of its own: the caller must already have established who the user is. The
// returned `SignIn` holds the clear token, which cannot be recovered from the stored hash.
SignIn Accounts::new_session(const AccountRow &account, const std::string &device) {
    SignIn out;
    out.authenticated = true;
    out.session_token = random_hex(TOKEN_BYTES);
    const std::int64_t now = clock_.now();
    out.expires_at = now + std::int64_t(settings_.session_days) * 86400;
    db_.add_session(token_hash(out.session_token), SessionRow{0, account.id, device.substr(0, 200), now, out.expires_at, now});
    return out;
}

SignIn Accounts::sign_in(const std::string &name, const std::string &password, const std::string &address,
                         const std::string &device) {
    if (name.empty() || password.empty())
        throw HttpError(400, "Username and password are required.");
    // Comes before the password check, so a blocked attempt costs no hashing and is not recorded
    // as a further failure.
    check_limits(name, address);
    const std::optional<AccountRow> account = valid_account_name(name) ? db_.account_named(name) : std::nullopt;
    bool good;
    if (account) {
        good = verify_password(account->password_hash, password);
    } else {
        {
            // The dummy hash is made once, at the configured cost, and then kept. The lock covers
            // its creation only, leaving the slow verification below outside it.
            std::lock_guard guard(lock_);
            if (dummy_hash_.empty())
                dummy_hash_ = hash_password(random_hex(16), settings_.password_cost);
        }
        // The result is ignored; the call is there to spend the time a real check would take.
        verify_password(dummy_hash_, password);
        good = false;
    }
    if (!good) {
        record_failure(name, address);
        throw HttpError(401, "Invalid username or password.");
    }
    // The password was right but the user is not signed in yet: `authenticated` stays false and
    // the failures are kept until the second step succeeds.
    if (!account->totp_secret.empty()) {
        SignIn out;
        out.challenge_token = random_hex(CHALLENGE_BYTES);
        db_.add_challenge(token_hash(out.challenge_token), account->id, clock_.now() + settings_.challenge_seconds);
        return out;
    }
    {
        std::lock_guard guard(lock_);
        // An account was found, so the name has at most 64 bytes and this is the same key that
        // `record_failure` cuts to length.
        failures_.erase("account:" + name);
    }
    return new_session(*account, device);
}

SignIn Accounts::second_step(const std::string &challenge, const std::string &code, const std::string &address,
                             const std::string &device) {
    const std::optional<std::int64_t> account_id =
        challenge.empty() ? std::nullopt : db_.challenge(token_hash(challenge), clock_.now());
    const std::optional<AccountRow> account = account_id ? db_.account(*account_id) : std::nullopt;
    if (!account)
        throw HttpError(401, "This sign-in attempt has expired. Please sign in again.");
    // Uses the same keys as the first step, so wrong passwords and wrong codes add up to one
    // limit.
    check_limits(account->name, address);
    const std::int64_t step = clock_.now() / TOTP_STEP_SECONDS;
    bool good = false;
    std::int64_t matched = 0;
    // At time 95 the step is 95 / 30 = 3, so the codes of steps 2, 3 and 4 are tried, and the
    // first match ends the loop.
    for (std::int64_t s = step - 1; s <= step + 1 && !good; ++s) {
        if (constant_time_equal(totp_code(account->totp_secret, s), code)) {
            good = true;
            matched = s;
        }
    }
    // A code is good once: a step at or before the last one used is refused.
    if (!good || !db_.use_totp_step(account->id, matched)) {
        record_failure(account->name, address);
        throw HttpError(401, "Invalid authenticator code.");
    }
    // Removed only after a good code, so a mistyped one can be corrected with the same challenge.
    db_.remove_challenge(token_hash(challenge));
    {
        std::lock_guard guard(lock_);
        failures_.erase("account:" + account->name);
    }
    return new_session(*account, device);
}

std::optional<AccountRow> Accounts::session_account(const std::string &token) {
    // Tokens made here have 64 characters; the upper bound avoids hashing oversized input.
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    const std::optional<SessionRow> session = db_.session(token_hash(token), clock_.now());
    return session ? db_.account(session->account_id) : std::nullopt;
}

AccountRow Accounts::add(const std::string &name, const std::string &password, const std::string &plan,
                         std::uint64_t quota_bytes, const std::string &totp_secret) {
    if (!valid_account_name(name))
        throw std::runtime_error("\"" + name + "\" cannot be an account name (use 1 to 64 letters, digits, . _ - @)");
    if (db_.account_named(name))
        throw std::runtime_error("the account \"" + name + "\" exists already");
    AccountRow a;
    a.name = name;
    a.password_hash = hash_password(password, settings_.password_cost);
    a.totp_secret = totp_secret;
    a.plan = plan;
    a.quota_bytes = quota_bytes;
    a.id = db_.add_account(a);
    return a;
}

// Only the id is read from `account`; the caller's copy keeps the old hash.
void Accounts::set_password(const AccountRow &account, const std::string &password) {
    db_.set_password(account.id, hash_password(password, settings_.password_cost));
}

} // namespace vexmira::cloud
