#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexmira::stand_in {

using Json = nlohmann::ordered_json;

// The storage quota of every account until a test sets another.
inline constexpr std::uint64_t DEFAULT_QUOTA = 100ull * 1024 * 1024;

// The base32 secret of the demo account that asks for an authenticator code.
inline const std::string DEMO_MFA_SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The whole state of the stand-in service, kept in memory and guarded by one lock. Two HTTP servers
// share it: the site (the service site address) and the file host (private file addresses and the
// legacy public file host), each on its own loopback address.
class Service {
public:
    Service();

    // Addresses, set once both servers are bound and before they serve.
    void set_addresses(const std::string &site, const std::string &files);
    std::string site() const { return site_; }
    std::string files() const { return files_; }

    void install_site_routes(httplib::Server &server);
    void install_file_routes(httplib::Server &server);
    // The site's routes again, on a server of their own (the TLS site); its requests are logged under
    // the server name "tls".
    void install_tls_routes(httplib::Server &server);

private:
    struct Account {
        std::string password;
        std::string totp_secret; // raw bytes; empty: no code asked
        std::string plan;
    };
    struct Upload {
        std::string id, owner, filename, content_type, object_type, created_at;
        Json expires_at;
        std::string data;
        std::vector<std::string> share_tokens;
    };
    struct Frame {
        std::string frame_id, name, owner, region;
        std::vector<std::string> gallery;
    };
    struct Script {
        std::string method; // empty: any
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        int delay_ms = 0;
        int times = 1; // 0: until cleared
        // When not 0: the body is `body` (or "x") repeated to this many bytes, made while it is sent so
        // that no size is too large to serve.
        std::uint64_t stream_bytes = 0;
        bool chunked = false; // stream without a length, in chunks
    };
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    // A handler of a call that needs a session: runs with the lock held, for the session's user.
    using SignedInHandler = void (Service::*)(const httplib::Request &, httplib::Response &,
                                              const std::string &user);

    void route(httplib::Server &server, const char *server_name, const std::string &method,
               const std::string &pattern, Handler handler);
    // Registers a site route that answers 401 unless the bearer token names a live session.
    void route_signed_in(httplib::Server &server, const char *server_name, const std::string &method,
                         const std::string &pattern, SignedInHandler handler);
    void install_site_routes_as(httplib::Server &server, const char *server_name);
    void catch_all(httplib::Server &server, const char *server_name);
    void log_request(const char *server_name, const httplib::Request &req);
    bool run_script(const httplib::Request &req, httplib::Response &res);
    void reset_locked();

    // Caller holds the lock. Empty when the bearer header names no live session.
    std::string session_user(const httplib::Request &req) const;
    std::string new_session(const std::string &user, Json &reply);
    std::uint64_t used_bytes(const std::string &user) const;
    Json file_record(const Upload &u) const;
    Json version_record(const std::string &version, const std::string &notes);
    void add_demo_frames();

    // Site handlers, by area: accounts.cpp, uploads.cpp, files.cpp, frames.cpp, releases.cpp;
    // control.cpp holds the fault control.
    void login(const httplib::Request &, httplib::Response &);
    void login_mfa(const httplib::Request &, httplib::Response &);
    void upload(const httplib::Request &, httplib::Response &, const std::string &user);
    void object_record(const httplib::Request &, httplib::Response &, const std::string &user);
    void share(const httplib::Request &, httplib::Response &, const std::string &user);
    void revoke(const httplib::Request &, httplib::Response &, const std::string &user);
    void list_files(const httplib::Request &, httplib::Response &, const std::string &user);
    void storage(const httplib::Request &, httplib::Response &, const std::string &user);
    void rename(const httplib::Request &, httplib::Response &, const std::string &user);
    void remove(const httplib::Request &, httplib::Response &, const std::string &user);
    void shared_page(const httplib::Request &, httplib::Response &);
    void frame_link(const httplib::Request &, httplib::Response &);
    void frame_add(const httplib::Request &, httplib::Response &);
    void frame_unlink(const httplib::Request &, httplib::Response &);
    void latest(const httplib::Request &, httplib::Response &);
    void package(const httplib::Request &, httplib::Response &);
    void control(const httplib::Request &, httplib::Response &);

    // File host handlers.
    void private_file(const httplib::Request &, httplib::Response &);
    void legacy_file(const httplib::Request &, httplib::Response &);

    mutable std::mutex lock_;
    std::string site_, files_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> sessions_;     // token -> user
    std::map<std::string, std::string> challenges_;   // challenge token -> user
    std::vector<Upload> uploads_;                     // oldest first
    std::map<std::string, std::string> private_keys_; // key -> object id
    std::map<std::string, std::string> shares_;       // share token -> object id
    std::map<std::string, Frame> frames_;             // frame id -> frame
    std::map<std::string, std::string> frame_codes_;  // pairing code -> frame id
    std::map<std::string, std::string> frame_tokens_; // frame token -> frame id
    std::map<std::string, std::string> legacy_;       // name -> bytes
    std::map<std::string, std::string> packages_;     // file name -> bytes
    Json latest_;
    std::uint64_t quota_bytes_ = 0;
    int next_object_ = 1;
    int next_frame_ = 1;
    Json log_ = Json::array();
    std::map<std::string, std::vector<Script>> scripts_; // path -> queued answers
};

} // namespace vexmira::stand_in
