#pragma once

// The test mode's control endpoints (/_control/...): the request log, scripted answers for any path
// of either listener, and the state tests set (sessions, quota, releases, frames, legacy files). Only
// ever installed when every listening address is loopback.

#include "api.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexmira::cloud {

// The base32 secret of the demo account that asks for an authenticator code.
inline const std::string DEMO_MFA_SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class TestControl {
public:
    explicit TestControl(Services &services);

    // The control routes on the site; logging and scripts on every router given.
    void install(Router &site, const std::vector<Router *> &all);
    // The demo accounts (made once) and the demo content (made again on every reset).
    void seed_accounts();
    void seed_content();
    // The test release key's Ed25519 seed (a fixed key of the test mode, never a publisher's).
    static std::string release_seed();

private:
    struct Script {
        std::string method; // empty: any
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        int delay_ms = 0;
        int times = 1;                 // 0: until cleared
        std::uint64_t stream_bytes = 0; // the body repeated to this many bytes, made while it is sent
        bool chunked = false;
    };
    std::optional<Reply> before(Request &request);
    void log(const Request &request);
    Reply control(Request &request);
    Json version_record(const std::string &version, const std::string &notes);
    void reset();

    Services &services_;
    std::mutex lock_;
    Json log_ = Json::array();
    std::map<std::string, std::vector<Script>> scripts_; // path -> queued answers
};

} // namespace vexmira::cloud
