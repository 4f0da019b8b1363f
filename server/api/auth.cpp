// Sign-in: the password step and the six-digit second step.
#include "api.h"

namespace vexmira::cloud::api {

namespace {

// Sets authenticated to true without looking at s, so it is only for a sign-in that is complete.
// The flag adds mfa_required as false to the first step's reply; the second step's reply leaves
// the key out.
Json session_reply(const SignIn &s, bool with_mfa_flag) {
    Json out = {{"ok", true}, {"authenticated", true}};
    if (with_mfa_flag)
        out["mfa_required"] = false;
    out["session_token"] = s.session_token;
    out["expires_at"] = iso_time(s.expires_at);
    return out;
}

} // namespace

void install_auth(Router &router, Services &services) {
    // The handlers keep services by reference, so it must outlive the router. The user name is
    // trimmed, the password is passed on exactly as sent.
    router.add("POST", "/v1/auth/login", [&services](Request &r) {
        const Json body = body_of(r);
        const SignIn s = services.accounts.sign_in(trimmed(text_member(body, "username")),
                                                   text_member(body, "password"), r.remote_addr,
                                                   r.header("user-agent"));
        // Still a 200: the client has to read authenticated, then send challenge_token back with
        // its code to /v1/auth/login/mfa.
        if (!s.authenticated)
            return json_reply(200, {{"ok", true},
                                    {"authenticated", false},
                                    {"mfa_required", true},
                                    {"challenge_token", s.challenge_token}});
        return json_reply(200, session_reply(s, true));
    });
    router.add("POST", "/v1/auth/login/mfa", [&services](Request &r) {
        const Json body = body_of(r);
        const SignIn s = services.accounts.second_step(text_member(body, "challenge_token"),
                                                       trimmed(text_member(body, "totp_code")), r.remote_addr,
                                                       r.header("user-agent"));
        return json_reply(200, session_reply(s, false));
    });
}

} // namespace vexmira::cloud::api
