// `vexmira-cloud serve`: the data folder, the services, the routes and the listeners.

#include "commands.h"
#include "data_folder.h"
#include "options.h"

#include "api/api.h"
#include "api/control.h"
#include "http/listener.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

// Printed as it stands by --help. The options and defaults in it are written by hand, so a change
// in parse_serve_options has to be repeated here.
const char *HELP = R"(Usage: vexmira-cloud serve --data DIR [options]

Serves Vexmira Cloud: metadata in DIR/vexmira-cloud.db (SQLite), file bytes in DIR/blobs/.

Options:
  --data DIR          the data folder (made when missing); VEXMIRA_CLOUD_DATA
  --listen ADDR:PORT  where to listen (127.0.0.1:8443 unless given; may be given more than once;
                      port 0 picks a free one); VEXMIRA_CLOUD_LISTEN
  --public-url URL    the address links carry, when a reverse proxy serves this server under
                      another one; VEXMIRA_CLOUD_PUBLIC_URL
  --tls CERT KEY      serve HTTPS with this PEM certificate and key
  --keep-days N       delete uploads older than N days
  --check-config      print the settings in force (secrets masked) and stop
  --test-control      the test mode: loopback addresses only, a temporary data folder unless --data
                      is given, demo accounts and the /_control/ endpoints (see below)
  --help              this text

The first line printed is the site address. In the test mode the next lines are the settings that
point Vexmira at it:
  VEXMIRA_SITE=<site address>
  VEXMIRA_LEGACY_HOST=<file host address>/legacy/
and, with --tls, VEXMIRA_TLS_SITE=<https address> (the site also served over TLS on another port,
its requests logged under the server name "tls"). Private file addresses and the legacy public file
host are then served on 127.0.0.2.

Test mode demo accounts:
  user "demo",     password "demo": signs in without a code (plan Free).
  user "demo-mfa", password "demo": asks for a six-digit authenticator code (plan Pro); the codes
                   follow RFC 6238 (HMAC-SHA1, 30 s, 6 digits) from the base32 secret
                   GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ (add it to any authenticator app).
Picture-frame pairing codes: FRAME-1111 ("Living Room", Vexmira Bay), FRAME-2222 (no name, Harbor Point).
Legacy public file: <file host>/legacy/sample.png.

Test mode control endpoints (site address; not logged):
  GET    /_control/log             every request so far: server, method, path, query, headers,
                                   body_size, json (passwords hidden), multipart parts
  DELETE /_control/log             forget the log
  POST   /_control/script          answer a path differently: {"path": "/v1/auth/login",
                                   "method": "POST" (optional), "status": 500, "body": "..." or JSON,
                                   "content_type": "text/html", "headers": {...}, "delay_ms": 3000,
                                   "times": 1 (0 = until cleared), "stream_bytes": N, "chunked": true};
                                   status 0 only delays the normal answer. Works for both hosts' paths.
  DELETE /_control/script          forget every script
  POST   /_control/reset           forget sessions, uploads, shares, frame links, scripts and the log
  POST   /_control/session         {"username": "demo"} -> a session token without signing in
  POST   /_control/expire-sessions end every session and sign-in attempt
  POST   /_control/quota           {"quota_bytes": N} storage quota of every account
  POST   /_control/clock           {"advance_seconds": N} move the server's clock forward
  POST   /_control/release         {"version": "4.5.3", "notes": "..."} publish a version record with
                                   a Windows and a Debian package signed by the test release key
  GET    /_control/release-key     {"public_key": base64} the test release key's Ed25519 public key
  PUT    /_control/latest          the version record exactly as sent (any bytes)
  PUT    /_control/packages/NAME   serve a package under /downloads/NAME -> its url, sha256, signature
  POST   /_control/frames          {"frame_name", "region", "owner_name"} -> a new frame's pairing code
  GET    /_control/frames          the frames and their galleries
  PUT    /_control/legacy/NAME     store a legacy public file (body = bytes) -> its address
  PUT    /_control/objects?owner=U&filename=F&content_type=T
                                   store the body as a file of account U without the upload's checks
                                   (a file of any type, as other clients may have stored) -> its id
  GET    /_control/uploads         every upload's record, owner and SHA-256
  GET    /_control/uploads/ID      an upload's bytes
  GET    /_control/bytes?size=N    N bytes
  GET    /_control/redirect?to=P   a 302 to P
  ANY    /_control/echo            the request as the server saw it
)";

constexpr int JOB_PERIOD_SECONDS = 600;
// Used both to name a new test folder and to find old ones. The process id must follow it
// directly, since remove_stale_test_folders reads the number from that position.
constexpr const char *TEST_DIR_PREFIX = "vexmira-cloud-test-";

std::string temp_root() {
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Deletes depth first, because rmdir works only on an empty directory. A symbolic link reported as
// DT_LNK is unlinked itself and not followed. Errors are ignored, so what cannot be deleted stays
// behind and keeps its parent folders too.
void remove_tree(const std::string &path) {
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            if (e->d_type == DT_DIR)
                remove_tree(child);
            else
                ::unlink(child.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// Test data folders of test servers that were killed (their process is gone) are removed.
void remove_stale_test_folders() {
    const std::string root = temp_root();
    DIR *d = ::opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(TEST_DIR_PREFIX, 0) != 0)
            continue;
        // For "vexmira-cloud-test-4711-AbCdEf" strtol starts after the prefix and stops at the
        // next dash, giving 4711. A name without a number gives 0 and is passed over; kill would
        // take 0 or a negative value as a process group.
        const long pid = std::strtol(name.c_str() + std::strlen(TEST_DIR_PREFIX), nullptr, 10);
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it is gone;
        // another error, such as EPERM for a process of another user, means it may still be
        // running, so its folder is kept.
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(root + "/" + name);
    }
    ::closedir(d);
    // Removal waits until the scan is closed, so the directory does not change while readdir walks
    // it.
    for (const std::string &s : stale)
        remove_tree(s);
}

// Writes one line per request to standard error, which leaves standard output to the addresses
// that serve_command prints. The path is cut to 200 characters. The size comes from where the
// reply's bytes come from: the file size when a file is named, the stated length when a provider
// makes them, else the body in memory. A dash stands for no account.
void print_access(const Request &r, const Reply &reply, double ms) {
    // Never the query: it may hold a signed address.
    std::fprintf(stderr, "%s %s %s %d %zu %.1fms account=%s\n", r.remote_addr.c_str(), r.method.c_str(),
                 r.path.substr(0, 200).c_str(), reply.status,
                 static_cast<std::size_t>(!reply.file.empty() ? reply.file_size : reply.provider ? reply.length : reply.body.size()),
                 ms, reply.log_account.empty() ? "-" : reply.log_account.c_str());
}

} // namespace

// Runs the server from start to shutdown on the calling thread. The order matters: options are
// checked before anything is made on disk, signals are blocked before threads exist, the folder is
// locked before it is cleaned, and listeners are bound before the services are built, because the
// settings need the real ports. Failures inside the try block are thrown as exceptions or return
// 1; usage errors return 2.
int serve_command(const std::vector<std::string> &args) {
    ServeOptions o;
    std::string usage_error;
    if (!parse_serve_options(args, o, usage_error)) {
        std::fprintf(stderr, "vexmira-cloud serve: %s\n", usage_error.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (o.test_control) {
        for (const ListenAddress &a : o.listen) {
            if (!a.loopback()) {
                std::fprintf(stderr, "vexmira-cloud serve: --test-control listens on loopback addresses only, not %s\n",
                             a.text().c_str());
                return 2;
            }
        }
    }
    // Stops before the data folder is opened, so checking a configuration creates no folder and no
    // key.
    if (o.check_config) {
        std::fputs(describe_config(o).c_str(), stdout);
        return 0;
    }

    // Signals end the server through one thread that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, s);
    // Threads inherit the mask of the thread that starts them, so this must come before any is
    // started; otherwise a signal could be delivered to one of them and end the process without a
    // clean shutdown. A signal that arrives during start-up stays pending until the waiter calls
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of killing
    // the server.
    std::signal(SIGPIPE, SIG_IGN);

    std::string dir = o.data;
    bool temporary = false;
    if (dir.empty() && o.test_control) {
        remove_stale_test_folders();
        std::string pattern = temp_root() + "/" + TEST_DIR_PREFIX + std::to_string(::getpid()) + "-XXXXXX";
        // mkdtemp replaces the six X's inside the string's own buffer, so pattern holds the real
        // folder name afterwards.
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "vexmira-cloud serve: cannot make a temporary data folder: %s\n", std::strerror(errno));
            return 1;
        }
        dir = pattern;
        temporary = true;
    }
    int status = 0;
    try {
        DataFolder data = open_data_folder(dir);
        if (!lock_data_folder(dir)) {
            std::fprintf(stderr, "vexmira-cloud serve: another server is serving %s\n", dir.c_str());
            return 1;
        }
        // Only with the lock held: before that, the temporary files could belong to uploads of
        // another running server.
        data.blobs->clear_temp();

        Limits limits;
        limits.temp_dir = data.blobs->temp_dir();
        if (o.test_control)
            limits.threads = 24; // one test's connections, not a crowd's
        Router site_router, file_router;
        // Normally the file routes join the site routes in one router. In the test mode they get a
        // router of their own, served by the separate file host below.
        Router &files_router = o.test_control ? file_router : site_router;
        const AccessLog log = o.test_control ? AccessLog() : AccessLog(print_access);

        std::vector<std::unique_ptr<Listener>> listeners;
        std::vector<std::string> bound;
        for (const ListenAddress &a : o.listen) {
            auto l = std::make_unique<Listener>("site", site_router, limits, log);
            // In the test mode the site stays on plain HTTP even with --tls; the certificate goes
            // to an extra listener below.
            if (!o.tls_cert.empty() && !o.test_control && !l->use_tls(o.tls_cert, o.tls_key))
                throw std::runtime_error("cannot use the certificate " + o.tls_cert + " and key " + o.tls_key);
            const int port = l->bind(a.host, a.port);
            if (port <= 0)
                throw std::runtime_error("cannot listen on " + a.text());
            bound.push_back((l->tls() ? "https://" : "http://") + a.url_host() + ":" + std::to_string(port));
            listeners.push_back(std::move(l));
        }
        Settings settings;
        // With several --listen options the first one becomes the site address, unless
        // --public-url replaces it.
        settings.site = o.public_url.empty() ? bound.front() : o.public_url;
        settings.files = settings.site;
        settings.signing_key = data.secret;
        settings.keep_days = o.keep_days;
        std::string tls_site;
        if (o.test_control) {
            settings.password_cost = PasswordCost::minimal(); // throw-away demo accounts
            const int site_port = std::stoi(bound.front().substr(bound.front().rfind(':') + 1));
            auto files = std::make_unique<Listener>("files", file_router, limits, log);
            int files_port = files->bind("127.0.0.2", site_port);
            if (files_port <= 0)
                files_port = files->bind("127.0.0.2", 0);
            if (files_port <= 0)
                throw std::runtime_error("cannot listen on 127.0.0.2");
            settings.files = "http://127.0.0.2:" + std::to_string(files_port);
            listeners.push_back(std::move(files));
            if (!o.tls_cert.empty()) {
                auto tls = std::make_unique<Listener>("tls", site_router, limits, log);
                if (!tls->use_tls(o.tls_cert, o.tls_key))
                    throw std::runtime_error("cannot use the certificate " + o.tls_cert + " and key " + o.tls_key);
                const int tls_port = tls->bind("127.0.0.1", 0);
                if (tls_port <= 0)
                    throw std::runtime_error("cannot listen on 127.0.0.1 for TLS");
                tls_site = "https://127.0.0.1:" + std::to_string(tls_port);
                listeners.push_back(std::move(tls));
            }
        }

        // The settings are complete by now, with the addresses of the site and the file host
        // filled in. Later changes to them should not be relied on to reach the services.
        Services services(*data.db, *data.blobs, settings);
        ApiOptions api_options;
        api_options.test_mode = o.test_control;
        install_site_routes(site_router, services, api_options);
        install_file_routes(files_router, services);
        std::unique_ptr<TestControl> control;
        if (o.test_control) {
            control = std::make_unique<TestControl>(services);
            // The endpoints are installed on the site router, but both routers are handed over
            // because scripts can change answers on either host.
            control->install(site_router, {&site_router, &file_router});
            control->seed_accounts();
            // With --data the test mode works on that folder's own database, which can hold
            // content from an earlier run. It is cleared before the sample content goes in, so
            // each start begins from the same state.
            services.db.clear_content();
            control->seed_content();
        }
        // The address `release add` writes into version records.
        services.db.set_value("site", settings.site);
        // The same two steps as the periodic job, done once now because that job first waits a
        // full period. A failure here ends the start, while one in the job is only logged.
        services.objects.expire();
        services.objects.sweep();

        if (o.test_control) {
            std::printf("%s\nVEXMIRA_SITE=%s\nVEXMIRA_LEGACY_HOST=%s/legacy/\n", settings.site.c_str(),
                        settings.site.c_str(), settings.files.c_str());
            if (!tls_site.empty())
                std::printf("VEXMIRA_TLS_SITE=%s\n", tls_site.c_str());
        } else {
            std::printf("%s\n", settings.site.c_str());
        }
        // Standard output is buffered in blocks when it goes to a pipe, and the listener below
        // blocks this thread, so without the flush a program waiting for the address would not see
        // it.
        std::fflush(stdout);

        // The periodic jobs: expired uploads and blobs without a row.
        std::mutex job_lock;
        std::condition_variable job_wake;
        bool stopping = false;
        std::thread jobs([&] {
            std::unique_lock lock(job_lock);
            // Returns false after 600 seconds without a stop, which runs the jobs, and true as
            // soon as stopping is set, which ends the loop. The predicate also covers spurious
            // wake-ups and a stop set before the wait begins.
            while (!job_wake.wait_for(lock, std::chrono::seconds(JOB_PERIOD_SECONDS), [&] { return stopping; })) {
                // Released during the work, so the shutdown can set stopping while a clean-up is
                // under way. The join still waits for that clean-up to finish.
                lock.unlock();
                try {
                    services.objects.expire();
                    services.objects.sweep();
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "vexmira-cloud: a clean-up job failed: %s\n", e.what());
                }
                lock.lock();
            }
        });
        std::thread waiter([&] {
            int sig = 0;
            // Waits for one of the three blocked signals, then stops the listeners so that their
            // run calls return.
            sigwait(&signals, &sig);
            for (auto &l : listeners)
                l->stop();
        });
        std::vector<std::thread> runners;
        // Starts at 1 because the first listener runs on this thread. In the test mode with one
        // --listen and --tls there are three listeners (site, files, tls) and so two runners.
        for (std::size_t i = 1; i < listeners.size(); ++i)
            runners.emplace_back([&l = *listeners[i]] { l.run(); });
        listeners.front()->run();
        // The first listener can also return without a signal; the others must then be stopped
        // here, or the joins below would not end.
        for (auto &l : listeners)
            l->stop();
        for (auto &t : runners)
            t.join();
        {
            // The flag changes under the lock so that it cannot slip in between the job's check
            // and its wait. The wake-up would then be lost, and the join could take up to 600
            // seconds.
            std::lock_guard lock(job_lock);
            stopping = true;
        }
        job_wake.notify_all();
        jobs.join();
        // The waiter is still in sigwait when the listener stopped on its own: wake it.
        pthread_kill(waiter.native_handle(), SIGTERM);
        // Joined before listeners goes out of scope, since the waiter uses it. If the waiter had
        // already taken a signal, the extra SIGTERM is blocked in that thread and has no effect.
        waiter.join();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexmira-cloud serve: %s\n", e.what());
        status = 1;
    }
    // Comes after the try block, whose end has closed the database and the blob store in this
    // folder. A folder given with --data is not removed, as temporary is then false.
    if (temporary)
        remove_tree(dir);
    return status;
}

} // namespace vexmira::cloud
