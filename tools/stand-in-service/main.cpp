// vexmira-stand-in: a local stand-in of the Vexmira web service for development, demos and tests.
// It listens on loopback addresses only and keeps everything in memory.

#include "service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// Printed with `fputs` and not as a format string, so a percent sign in it needs no escaping. The
// endpoints listed here are rows of the table in `Service::control` and must be kept in step with
// it by hand.
const char *HELP = R"(Usage: vexmira-stand-in [--port N] [--tls CERT KEY]

A local stand-in of the Vexmira web service. It listens on 127.0.0.1 (the service site) and on
127.0.0.2 (private file addresses and the legacy public file host), keeps everything in memory and
forgets it when it stops.

Options:
  --port N   the site's port; 0 (the default) picks a free one. The file host uses the same port
             number on 127.0.0.2 when it is free, else another one.
  --tls CERT KEY
             also serve the site over HTTPS on another 127.0.0.1 port, with the PEM certificate
             CERT and its key KEY; the fourth line printed is then VEXMIRA_TLS_SITE=<https address>.
             Its requests are logged under the server name "tls".
  --help     this text.

The first line printed is the service site address; the next lines are the environment settings that
point Vexmira at it:
  VEXMIRA_SITE=<site address>
  VEXMIRA_LEGACY_HOST=<file host address>/legacy/

Demo accounts:
  user "demo",     password "demo": signs in without a code (plan Free).
  user "demo-mfa", password "demo": asks for a six-digit authenticator code (plan Pro); the codes
                   follow RFC 6238 (HMAC-SHA1, 30 s, 6 digits) from the base32 secret
                   GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ (add it to any authenticator app).
Picture-frame pairing codes: FRAME-1111 ("Living Room", Vexmira Bay), FRAME-2222 (no name, Harbor Point).
Legacy public file: <file host>/legacy/sample.png.

Control endpoints (site address, for tests; not logged):
  GET    /_control/log             every request so far: server, method, path, query, headers,
                                   body_size, json (passwords hidden), multipart parts
  DELETE /_control/log             forget the log
  POST   /_control/script          answer a path differently: {"path": "/v1/auth/login",
                                   "method": "POST" (optional), "status": 500, "body": "..." or JSON,
                                   "content_type": "text/html", "headers": {...}, "delay_ms": 3000,
                                   "times": 1 (0 = until cleared), "stream_bytes": N (the body
                                   repeated to N bytes, made while it is sent), "chunked": true (sent
                                   without a length)}; status 0 only delays the normal answer.
                                   Works for both servers' paths.
  DELETE /_control/script          forget every script
  POST   /_control/reset           forget sessions, uploads, shares, frames links, scripts and the log
  POST   /_control/session         {"username": "demo"} -> a session token without signing in
  POST   /_control/expire-sessions end every session and sign-in attempt
  POST   /_control/quota           {"quota_bytes": N} storage quota of every account
  POST   /_control/release         {"version": "4.5.3", "notes": "..."} publish a version record with
                                   a Windows and a Debian package, their SHA-256 digests and their
                                   signatures by the stand-in's test release key
  GET    /_control/release-key     {"public_key": base64} the test release key's Ed25519 public key
  PUT    /_control/latest          the version record exactly as sent (any bytes)
  PUT    /_control/packages/NAME   serve a package under /downloads/NAME -> its url, sha256, signature
  POST   /_control/frames          {"frame_name", "region", "owner_name"} -> a new frame's pairing code
  GET    /_control/frames          the frames and their galleries
  PUT    /_control/legacy/NAME     store a legacy public file (body = bytes) -> its address
  GET    /_control/uploads         every upload's record, owner and SHA-256
  GET    /_control/uploads/ID      an upload's bytes
  GET    /_control/bytes?size=N    N bytes
  GET    /_control/redirect?to=P   a 302 to P
  ANY    /_control/echo            the request as the server saw it
)";

} // namespace

// Starts in a fixed order: read the arguments, bind the ports, give the service its addresses,
// install the routes, print the settings, then listen. Returns 0 after help or a normal stop, 1
// when a port or certificate cannot be used, and 2 for bad arguments.
int main(int argc, char **argv) {
    int port = 0;
    const char *tls_cert = nullptr;
    const char *tls_key = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Acts as soon as it is reached, before any port is bound. A bad argument that comes
        // earlier on the line still ends the program with 2.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HELP, stdout);
            return 0;
        }
        // A final --port with no value fails this test and falls through to the unknown-argument
        // message.
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // `end` must have reached the end of the text: "80x" stops at the x and is refused.
            // Numbers too large for long are clamped by `strtol` and then fail the 65535 limit.
            if (!end || *end || v < 0 || v > 65535) {
                std::fprintf(stderr, "vexmira-stand-in: bad port \"%s\"\n", argv[i]);
                return 2;
            }
            port = int(v);
            continue;
        }
        // Needs two more arguments; with fewer it is reported as unknown, so the certificate and
        // key are either both set or both null.
        if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
            tls_cert = argv[++i];
            tls_key = argv[++i];
            continue;
        }
        std::fprintf(stderr, "vexmira-stand-in: unknown argument \"%s\" (try --help)\n", argv[i]);
        return 2;
    }

    vexmira::stand_in::Service service;
    httplib::Server site;
    httplib::Server files;
    // 512 * 1024 * 1024 = 536,870,912 bytes for one request body. The TLS server below is given
    // the same limit.
    for (httplib::Server *s : {&site, &files})
        s->set_payload_max_length(512u * 1024 * 1024);

    // `bind_to_any_port` returns the port it picked, but `bind_to_port` returns only true or
    // false. The inner choice turns that into the port or -1, so one check covers both.
    const int site_port =
        port == 0 ? site.bind_to_any_port("127.0.0.1") : (site.bind_to_port("127.0.0.1", port) ? port : -1);
    if (site_port <= 0) {
        std::fprintf(stderr, "vexmira-stand-in: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    int files_port =
        files.bind_to_port("127.0.0.2", site_port) ? site_port : files.bind_to_any_port("127.0.0.2");
    if (files_port <= 0) {
        std::fprintf(stderr, "vexmira-stand-in: cannot listen on 127.0.0.2\n");
        return 1;
    }
    const std::string site_address = "http://127.0.0.1:" + std::to_string(site_port);
    const std::string files_address = "http://127.0.0.2:" + std::to_string(files_port);
    // Possible only after binding, since a port of 0 is settled there. The service builds the
    // links in its replies from these addresses, and `frame_add` compares incoming links with the
    // site's.
    service.set_addresses(site_address, files_address);
    service.install_site_routes(site);
    service.install_file_routes(files);

    // Stays null without --tls, which is what the later checks test. It is declared before the
    // thread that uses it by reference, so it outlives that thread.
    std::unique_ptr<httplib::SSLServer> tls;
    std::string tls_address;
    if (tls_cert) {
        tls = std::make_unique<httplib::SSLServer>(tls_cert, tls_key);
        // A certificate or key that cannot be loaded does not throw in the constructor; it shows
        // only here.
        if (!tls->is_valid()) {
            std::fprintf(stderr, "vexmira-stand-in: cannot use the certificate \"%s\" and key \"%s\"\n", tls_cert,
                         tls_key);
            return 1;
        }
        tls->set_payload_max_length(512u * 1024 * 1024);
        // Always a free port, because --port names the plain site's port, which is already bound.
        const int tls_port = tls->bind_to_any_port("127.0.0.1");
        if (tls_port <= 0) {
            std::fprintf(stderr, "vexmira-stand-in: cannot listen on 127.0.0.1 for TLS\n");
            return 1;
        }
        tls_address = "https://127.0.0.1:" + std::to_string(tls_port);
        service.install_tls_routes(*tls);
    }

    // The site address comes first on a line of its own, so a script can read it without parsing;
    // the lines after it have the NAME=value form of environment settings.
    std::printf("%s\nVEXMIRA_SITE=%s\nVEXMIRA_LEGACY_HOST=%s/legacy/\n", site_address.c_str(),
                site_address.c_str(), files_address.c_str());
    if (tls)
        std::printf("VEXMIRA_TLS_SITE=%s\n", tls_address.c_str());
    // Output to a pipe is buffered and the program now blocks in its servers, so without the flush
    // a parent process waiting for these lines might not see them until the end.
    std::fflush(stdout);

    // `listen_after_bind` blocks, so the file host and the TLS site each get a thread while the
    // main thread serves the site. Every early return lies above this point, so none of them
    // leaves a running thread behind.
    std::thread file_thread([&files] { files.listen_after_bind(); });
    std::thread tls_thread;
    if (tls)
        tls_thread = std::thread([&tls] { tls->listen_after_bind(); });
    // Returns only when the site's server stops; the shutdown of the others follows from that.
    site.listen_after_bind();
    // Must come before the join, which would otherwise wait for a server nobody has told to stop.
    files.stop();
    file_thread.join();
    // The same order for TLS. The thread has to be joined before `main` ends, because destroying a
    // std::thread that is still joinable terminates the program.
    if (tls) {
        tls->stop();
        tls_thread.join();
    }
    return 0;
}
