/*
 * Turns the arguments and environment of `serve` into a checked ServeOptions. Arguments are read
 * first, the environment fills what they left empty, and built-in defaults come last; the checks
 * then run on the merged result, so a bad environment value is refused like a bad argument. Each
 * listen text passes through parse_listen_address. On failure the error is filled and the options
 * may be half set, so the caller must not use them.
 */
#include "options.h"

#include "data_folder.h"

#include <arpa/inet.h>
#include <cstdlib>

namespace vexmira::cloud {

bool ListenAddress::loopback() const {
    if (host == "localhost" || host == "::1")
        return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string ListenAddress::url_host() const {
    // Only an IPv6 host holds a colon; the brackets keep its colons apart from the one before the
    // port.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string ListenAddress::text() const {
    return url_host() + ":" + std::to_string(port);
}

bool parse_listen_address(const std::string &text, ListenAddress &out) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // For "[::1]:8443" the bracket closes at 4, a colon must stand at 5, the host is "::1" and
        // the port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // Without brackets exactly one colon is allowed, so "::1:8443" is refused rather than
        // guessed at.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Five digits at most keep atoi from overflowing; 99999 still gets this far and fails the
    // range check below. Port 0 passes and means a free port.
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int p = std::atoi(port.c_str());
    if (p > 65535)
        return false;
    in_addr a4{};
    in6_addr a6{};
    if (host != "localhost" && inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1)
        return false;
    // Stored as a number, so "localhost" listens on IPv4 only.
    out.host = host == "localhost" ? "127.0.0.1" : host;
    out.port = p;
    return true;
}

bool parse_serve_options(const std::vector<std::string> &args, ServeOptions &o, std::string &error) {
    std::vector<std::string> listen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the next argument whatever it looks like and moves i past it, so an option name
        // can be swallowed as a value.
        const auto value = [&](std::string &into) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--data") {
            if (!value(o.data))
                return false;
        } else if (a == "--listen") {
            if (!value(v))
                return false;
            listen.push_back(v);
        } else if (a == "--public-url") {
            if (!value(o.public_url))
                return false;
        } else if (a == "--tls") {
            if (i + 2 >= args.size()) {
                error = "--tls needs a certificate file and a key file";
                return false;
            }
            o.tls_cert = args[++i];
            o.tls_key = args[++i];
        } else if (a == "--keep-days") {
            if (!value(v))
                return false;
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // A stop before the end of the text refuses "30d". The upper bound also catches
            // strtol's overflow result and keeps the cast to int exact. Zero is refused because
            // keep_days 0 stands for off.
            if (v.empty() || *end || n < 1 || n > 36500) {
                error = "--keep-days needs a number of days (1 or more), not \"" + v + "\"";
                return false;
            }
            o.keep_days = int(n);
        } else if (a == "--check-config") {
            o.check_config = true;
        } else if (a == "--test-control") {
            o.test_control = true;
        } else {
            error = "unknown option \"" + a + "\" (try --help)";
            return false;
        }
    }
    // Help returns before the checks, so it works without a data folder.
    if (o.help)
        return true;
    o.data = data_dir_option(o.data);
    if (listen.empty()) {
        const char *env = std::getenv("VEXMIRA_CLOUD_LISTEN");
        // The variable holds one address, not a list, and counts only when no --listen was given.
        if (env && *env)
            listen.push_back(env);
    }
    if (o.public_url.empty()) {
        const char *env = std::getenv("VEXMIRA_CLOUD_PUBLIC_URL");
        if (env)
            o.public_url = env;
    }
    if (listen.empty())
        listen.push_back(o.test_control ? "127.0.0.1:0" : "127.0.0.1:8443");
    for (const std::string &l : listen) {
        ListenAddress address;
        if (!parse_listen_address(l, address)) {
            error = "\"" + l + "\" is not an address to listen on (ADDR:PORT)";
            return false;
        }
        o.listen.push_back(address);
    }
    while (!o.public_url.empty() && o.public_url.back() == '/')
        o.public_url.pop_back();
    if (!o.public_url.empty() && o.public_url.rfind("https://", 0) != 0 && o.public_url.rfind("http://", 0) != 0) {
        error = "--public-url needs an http:// or https:// address";
        return false;
    }
    // In the test mode an empty folder is allowed: serve_command makes a temporary one.
    if (o.data.empty() && !o.test_control) {
        error = "serve needs --data DIR (or VEXMIRA_CLOUD_DATA)";
        return false;
    }
    return true;
}

std::string describe_config(const ServeOptions &o) {
    std::string out;
    out += "data: " + (o.data.empty() ? std::string("(a temporary folder)") : o.data) + "\n";
    for (const ListenAddress &a : o.listen)
        out += "listen: " + a.text() + "\n";
    out += "public-url: " + (o.public_url.empty() ? std::string("(the listen address)") : o.public_url) + "\n";
    out += "tls: " + (o.tls_cert.empty() ? std::string("off") : o.tls_cert + " (key " + o.tls_key + ")") + "\n";
    out += "keep-days: " + (o.keep_days ? std::to_string(o.keep_days) : std::string("off")) + "\n";
    out += "test-control: " + std::string(o.test_control ? "on" : "off") + "\n";
    // Shows where the key is kept, not the key; the file is not opened here.
    out += "signing key: " + (o.data.empty() ? std::string("(made at start)") : o.data + "/secret (hidden)") + "\n";
    return out;
}

} // namespace vexmira::cloud
