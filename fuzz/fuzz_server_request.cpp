// libFuzzer target: any bytes as an HTTP request to the Vexmira Cloud server. The request is read as
// the server reads one (request line, headers, a multipart body split into parts on disk) and routed
// through every protocol handler over a real database and blob store. Whatever comes in, the answer
// is a reply with a status, every failure is the JSON envelope with an error text, and nothing is
// answered without the nosniff header.

#include "api/api.h"
#include "http/listener.h"
#include "store/folder_blobs.h"
#include "store/sqlite_database.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using namespace vexmira::cloud;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what) {
    if (!holds)
        fail(what);
}

// The server under test, made once: an account "demo" with the session token "fuzz-token".
struct Server {
    std::unique_ptr<SqliteDatabase> db;
    std::unique_ptr<FolderBlobs> blobs;
    std::unique_ptr<Services> services;
    Router router;
    Limits limits;
};

Server *server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string dir = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/vexmira-fuzz-XXXXXX");
    if (!::mkdtemp(dir.data()))
        fail("a scratch folder");
    server = new Server;
    server->db = std::make_unique<SqliteDatabase>(dir + "/vexmira-cloud.db");
    server->blobs = std::make_unique<FolderBlobs>(dir);
    Settings settings;
    settings.site = "http://127.0.0.1:8443";
    settings.files = settings.site;
    settings.signing_key = std::string(64, 'k');
    settings.password_cost = PasswordCost::minimal();
    server->services = std::make_unique<Services>(*server->db, *server->blobs, settings);
    const AccountRow demo = server->services->accounts.add("demo", "demo", "Free", settings.default_quota);
    server->db->add_session(Accounts::token_hash("fuzz-token"), SessionRow{0, demo.id, "fuzz", 0, 4102444800, 0});
    install_site_routes(server->router, *server->services, ApiOptions{});
    install_file_routes(server->router, *server->services);
    server->limits.temp_dir = server->blobs->temp_dir();
    server->limits.max_body_bytes = 1 << 20;
    server->limits.memory_body_bytes = 4096; // larger raw bodies go to disk, as big ones do
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string raw(reinterpret_cast<const char *>(data), size);
    Request request;
    int status = 0;
    std::string error;
    if (!parse_raw_request(raw, server->limits, request, status, error)) {
        check(status >= 400 && status < 600, "a refused request has an error status");
        check(!error.empty(), "a refused request says why");
        return 0;
    }
    const Reply reply = server->router.dispatch(request);
    check(reply.status >= 200 && reply.status < 600, "a reply has a status");
    check(reply.header("X-Content-Type-Options") == "nosniff", "every reply carries nosniff");
    if (reply.status >= 400 && reply.content_type == "application/json") {
        const Json body = Json::parse(reply.body, nullptr, false);
        check(body.is_object(), "a failure is a JSON object");
        check(body.value("ok", true) == false, "a failure says ok false");
        check(body.contains("error") && body["error"].is_string() && !body["error"].get<std::string>().empty(),
              "a failure has an error text");
    }
    // Stored files are served only as the picture and video types the upload accepts.
    if (!reply.file.empty())
        check(reply.content_type.rfind("image/", 0) == 0 || reply.content_type.rfind("video/", 0) == 0 ||
                  reply.content_type == "application/octet-stream",
              "a stored file is served as a picture, a video or plain bytes");
    check(reply.content_type.find("svg") == std::string::npos, "nothing is served as SVG");
    return 0;
}
