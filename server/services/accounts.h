#pragma once

// Accounts and sessions: passwords checked against Argon2id hashes, the six-digit second step
// (RFC 6238, one step of drift, no code twice), session tokens of 256 random bits kept only as
// their hashes, and a limit on failed sign-ins per account and per address.

#include "settings.h"
#include "store/database.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vexmira::cloud {

struct SignIn {
    bool authenticated = false;
    std::string session_token;
    std::int64_t expires_at = 0;
    std::string challenge_token; // when a second step is asked
};

class Accounts {
public:
    Accounts(Database &db, const Settings &settings, const Clock &clock);

    // The first step; throws HttpError (400, 401, 429).
    SignIn sign_in(const std::string &name, const std::string &password, const std::string &address,
                   const std::string &device);
    // The second step; throws HttpError (401, 429).
    SignIn second_step(const std::string &challenge, const std::string &code, const std::string &address,
                       const std::string &device);
    // The account a session token belongs to, when the session is live.
    std::optional<AccountRow> session_account(const std::string &token);
    // A new session for an account.
    SignIn new_session(const AccountRow &account, const std::string &device);

    // Makes an account; throws std::runtime_error when the name is taken or not allowed.
    AccountRow add(const std::string &name, const std::string &password, const std::string &plan,
                   std::uint64_t quota_bytes, const std::string &totp_secret = {});
    void set_password(const AccountRow &account, const std::string &password);

    // Forgets every failed sign-in (the test mode's reset).
    void reset_limits();

    // The hash under which a token is stored.
    static std::string token_hash(const std::string &token);

private:
    // Throws 429 when the account or the address has failed too often lately.
    void check_limits(const std::string &name, const std::string &address);
    void record_failure(const std::string &name, const std::string &address);
    int retry_after(const std::string &key, int limit);

    Database &db_;
    const Settings &settings_;
    const Clock &clock_;
    std::mutex lock_;
    std::map<std::string, std::deque<std::int64_t>> failures_; // "account:NAME" / "address:IP" -> times
    std::string dummy_hash_; // checked when the account does not exist, so timing tells nothing
};

// Whether a name can be an account name: 1 to 64 letters, digits, '.', '_', '-' or '@'.
bool valid_account_name(const std::string &name);

} // namespace vexmira::cloud
