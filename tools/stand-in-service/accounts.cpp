/*
 * Signs users in with a password, plus a time-based code when the account has a TOTP secret, and
 * ties random tokens to user names. `login` either opens a session at once or files the user in
 * `challenges_`, and `login_mfa` turns that challenge into a session once the code matches. Both
 * end in `new_session`, which fills `sessions_`, the map `session_user` reads to get from a bearer
 * token back to a user. The two handlers take `lock_` themselves; `session_user` and `new_session`
 * do not, so their callers must hold it.
 */
#include "service.h"

#include "crypto.h"
#include "request_reply.h"

namespace vexmira::stand_in {

namespace {

constexpr int SESSION_DAYS = 30;

} // namespace

// An empty string stands for both a missing token and an unknown one.
std::string Service::session_user(const httplib::Request &req) const {
    const std::string token = bearer(req);
    if (token.empty())
        return {};
    const auto it = sessions_.find(token);
    return it == sessions_.end() ? std::string() : it->second;
}

std::string Service::new_session(const std::string &user, Json &body) {
    const std::string token = random_hex(24);
    sessions_[token] = user;
    body["session_token"] = token;
    // 30 * 86400 = 2,592,000 seconds from now.
    body["expires_at"] = iso_time(now_seconds() + SESSION_DAYS * 86400);
    return token;
}

// ---- sign-in --------------------------------------------------------------------------------------

void Service::login(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string user = trimmed(text_member(body, "username"));
    const std::string password = text_member(body, "password");
    if (user.empty() || password.empty())
        return fail(res, 400, "Username and password are required.");
    std::lock_guard guard(lock_);
    const auto it = accounts_.find(user);
    // An unknown user and a wrong password share one answer, so the reply does not tell which
    // names exist.
    if (it == accounts_.end() || it->second.password != password)
        return fail(res, 401, "Invalid username or password.");
    if (!it->second.totp_secret.empty()) {
        const std::string challenge = random_hex(16);
        challenges_[challenge] = user;
        return reply(
            res, 200,
            {{"ok", true}, {"authenticated", false}, {"mfa_required", true}, {"challenge_token", challenge}});
    }
    Json out = {{"ok", true}, {"authenticated", true}, {"mfa_required", false}};
    new_session(user, out);
    reply(res, 200, out);
}

void Service::login_mfa(const httplib::Request &req, httplib::Response &res) {
    const Json body = body_object(req);
    const std::string challenge = text_member(body, "challenge_token");
    const std::string code = text_member(body, "totp_code");
    std::lock_guard guard(lock_);
    const auto it = challenges_.find(challenge);
    if (challenge.empty() || it == challenges_.end())
        return fail(res, 401, "This sign-in attempt has expired. Please sign in again.");
    const Account &account = accounts_.at(it->second);
    const std::int64_t now = now_seconds();
    bool good = false;
    // Tries the previous, current and next 30 s window, to allow for clocks that differ: at now =
    // 100 the times 70, 100 and 130 give counters 2, 3 and 4.
    for (int step = -1; step <= 1; ++step)
        good = good || totp(account.totp_secret, now + step * 30) == code;
    if (!good)
        return fail(res, 401, "Invalid authenticator code.");
    // Copied before the erase, which destroys the string `it` points to; `new_session` still needs
    // it.
    const std::string user = it->second;
    challenges_.erase(it);
    Json out = {{"ok", true}, {"authenticated", true}};
    new_session(user, out);
    reply(res, 200, out);
}

} // namespace vexmira::stand_in
