#pragma once

// One listening address: takes requests off the wire (cpp-httplib's thread pool), streams their
// bodies to temporary files, hands them to a router and writes its replies back.

#include "http_types.h"
#include "router.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace vexmira::cloud {

struct Limits {
    std::uint64_t max_body_bytes = 1ull << 30;   // a larger request body is refused (413)
    std::size_t memory_body_bytes = 1u << 20;    // a larger raw body is kept on disk
    std::size_t max_field_bytes = 1u << 20;      // a multipart plain field
    int read_timeout_s = 30;
    int write_timeout_s = 30;
    int keep_alive_s = 5;
    int threads = 64;
    std::string temp_dir = "/tmp";
};

// One line per request for the access log: never a query (it may hold a signed address), a token,
// a password or a code.
using AccessLog = std::function<void(const Request &, const Reply &, double milliseconds)>;

class Listener {
public:
    // `server_name` names the listener in requests ("site", "files", "tls").
    Listener(std::string server_name, const Router &router, Limits limits, AccessLog log = {});
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Serves TLS with these PEM files; false when they cannot be used. Call before bind.
    bool use_tls(const std::string &cert_file, const std::string &key_file);
    // Binds the address (port 0: any free one); the port bound, or -1.
    int bind(const std::string &host, int port);
    // Serves until stop(); returns when stopped.
    void run();
    void stop();
    bool tls() const { return tls_; }

private:
    void install();
    std::string server_name_;
    const Router &router_;
    Limits limits_;
    AccessLog log_;
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
};

// A request read from raw HTTP/1.1 text without a socket (request line, headers, then the body; a
// multipart body split into its parts with file parts in `limits.temp_dir`): for the fuzzer and for
// tests of handlers. False (with the status and error of the refusal) when it cannot be read.
bool parse_raw_request(const std::string &raw, const Limits &limits, Request &out, int &status, std::string &error);

} // namespace vexmira::cloud
