#pragma once

#include <string>
#include <vector>

namespace vexmira::cloud {

struct ListenAddress {
    std::string host; // "127.0.0.1", "::1", "0.0.0.0"
    int port = 0;
    bool loopback() const;
    std::string text() const;     // "127.0.0.1:8443", "[::1]:8443"
    std::string url_host() const; // the host as an address writes it ("[::1]")
};

// "ADDR:PORT" ("[v6]:PORT" for IPv6); false when it is not one.
bool parse_listen_address(const std::string &text, ListenAddress &out);

struct ServeOptions {
    std::string data;
    std::vector<ListenAddress> listen;
    std::string public_url;
    std::string tls_cert, tls_key;
    int keep_days = 0;
    bool check_config = false;
    bool test_control = false;
    bool help = false;
};

// Options over the environment (VEXMIRA_CLOUD_DATA, _LISTEN, _PUBLIC_URL); false with a one-line
// message on a usage error.
bool parse_serve_options(const std::vector<std::string> &args, ServeOptions &out, std::string &error);

// What is in force, one setting a line, with the secrets masked.
std::string describe_config(const ServeOptions &options);

} // namespace vexmira::cloud
