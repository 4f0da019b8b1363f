// The version record and its packages under /downloads/.
#include "api.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace vexmira::cloud::api {

namespace {

// A package the hard ways a download can go (test mode): "chunked" sends no length, "pace_ms" waits
// that long before each 64 KiB piece, "stall_after" sends that many bytes and then holds the
// connection without sending more (for "stall_ms", 10 s unless given).
Reply hard_download(const Request &r, std::string bytes) {
    const auto number = [&r](const char *name, std::size_t fallback) -> std::size_t {
        return r.has_param(name) ? std::size_t(std::stoull(r.param(name))) : fallback;
    };
    const bool chunked = r.has_param("chunked");
    // The fallback is the largest size_t value, so without the parameter the stall test below is
    // not met and the limit drops out of the std::min.
    const std::size_t stall_after = number("stall_after", std::string::npos);
    const auto pace = std::chrono::milliseconds(number("pace_ms", 0));
    const auto stall = std::chrono::milliseconds(number("stall_ms", 10000));
    // The provider runs after this function has returned, so it shares ownership of the bytes
    // instead of referring to a local.
    auto data = std::make_shared<std::string>(std::move(bytes));
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.chunked = chunked;
    reply.length = data->size();
    reply.provider = [data, stall_after, pace, stall, chunked](std::uint64_t offset64, BodySink &sink) {
        const std::size_t offset = std::size_t(offset64);
        // Without a length the receiver can't tell where the body ends, so done() has to say it.
        // This comes before the stall test: a chunked download whose stall_after is at or past the
        // size finishes normally.
        if (chunked && offset >= data->size()) {
            sink.done();
            return true;
        }
        if (offset >= stall_after) {
            const auto until = std::chrono::steady_clock::now() + stall;
            // Sleeping in short steps lets the wait end soon after the sink stops being writable,
            // instead of holding the thread for the whole stall.
            while (std::chrono::steady_clock::now() < until && sink.writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
        if (pace.count() > 0)
            std::this_thread::sleep_for(pace);
        // One call sends at most 64 KiB and stops exactly at the stall point. With 200000 bytes
        // and stall_after 100000, the first call sends 65536 bytes, the second 34464, and the
        // third starts at offset 100000 and stalls.
        const std::size_t end = std::min({data->size(), offset + (std::size_t(64) << 10), stall_after});
        return sink.write(data->data() + offset, end - offset);
    };
    return reply;
}

} // namespace

void install_releases(Router &router, Services &services, const ApiOptions &options) {
    router.add("GET", "/downloads/latest.json", [&services](Request &) {
        const std::optional<std::string> record = services.releases.latest();
        if (!record)
            return error_reply(404, "No release has been published.");
        Reply r;
        // The stored record is sent as it is, without being parsed or written anew. With no-cache
        // a cache may keep it but must ask again before using it, so a new release is noticed.
        r.body = *record;
        r.set_header("Cache-Control", "no-cache");
        return r;
    });
    router.add("GET", "/downloads/{}", [&services, options](Request &r) {
        const std::optional<NamedBlob> p = services.releases.package(r.matches[0]);
        if (!p)
            return error_reply(404, "No such package.");
        // Outside test mode the parameters are ignored. stall_ms alone does not choose this path;
        // it only sets how long a stall lasts. This path loads the whole package into memory,
        // while the normal one passes on its path.
        if (options.test_mode &&
            (r.has_param("chunked") || r.has_param("stall_after") || r.has_param("pace_ms")))
            return hard_download(r, services.releases.read(*p));
        return file_reply(services.releases.blob_path(p->sha256), p->size, p->content_type);
    });
}

} // namespace vexmira::cloud::api
