#include "service.h"

#include "crypto.h"
#include "request_reply.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace vexmira::stand_in {

namespace {

// Deterministic package bytes for a version, so their digests are stable across runs.
std::string package_bytes(const std::string &name, const std::string &version) {
    std::string data = "Vexmira stand-in package " + name + " for version " + version + "\n";
    while (data.size() < 4096)
        data += data;
    return data;
}

} // namespace

Json Service::version_record(const std::string &version, const std::string &notes) {
    packages_.clear();
    const std::string deb = "vexmira_" + version + "_amd64.deb";
    const std::string exe = "Vexmira-Setup-" + version + ".exe";
    packages_[deb] = package_bytes(deb, version);
    packages_[exe] = package_bytes(exe, version);
    Json record = {{"version", version}};
    if (!notes.empty())
        record["notes"] = notes;
    record["page"] = site_ + "/#download";
    // Each package is signed with the stand-in's test release key.
    record["windows"] = {{"url", site_ + "/downloads/" + exe},
                         {"sha256", sha256_hex(packages_[exe])},
                         {"size", packages_[exe].size()},
                         {"signature", release_signature_base64(packages_[exe])}};
    record["linux"] = {{"url", site_ + "/downloads/" + deb},
                       {"sha256", sha256_hex(packages_[deb])},
                       {"size", packages_[deb].size()},
                       {"signature", release_signature_base64(packages_[deb])}};
    return record;
}

// ---- downloads -------------------------------------------------------------------------------------

void Service::latest(const httplib::Request &, httplib::Response &res) {
    std::lock_guard guard(lock_);
    reply(res, 200, latest_);
}

// A package, plainly or, as the query asks, the hard ways a download can go: "chunked" sends no
// Content-Length, "pace_ms" waits that long before each 64 KiB piece, and "stall_after" sends that many
// bytes and then holds the connection without sending more (for "stall_ms", 10 s unless given).
void Service::package(const httplib::Request &req, httplib::Response &res) {
    auto data = std::make_shared<std::string>();
    {
        std::lock_guard guard(lock_);
        const auto it = packages_.find(req.matches[1]);
        if (it == packages_.end())
            return fail(res, 404, "No such package.");
        *data = it->second;
    }
    const auto number = [&req](const char *name, std::size_t fallback) -> std::size_t {
        return req.has_param(name) ? std::size_t(std::stoull(req.get_param_value(name))) : fallback;
    };
    const bool chunked = req.has_param("chunked");
    const std::size_t stall_after = number("stall_after", std::string::npos);
    const auto pace = std::chrono::milliseconds(number("pace_ms", 0));
    const auto stall = std::chrono::milliseconds(number("stall_ms", 10000));
    if (!chunked && stall_after == std::string::npos && pace.count() == 0)
        return res.set_content(*data, "application/octet-stream");

    // Writes the next piece from `offset`; false ends the reply early.
    auto piece = [data, stall_after, pace, stall](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= stall_after) {
            const auto until = std::chrono::steady_clock::now() + stall;
            while (std::chrono::steady_clock::now() < until && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
        if (pace.count() > 0)
            std::this_thread::sleep_for(pace);
        const std::size_t end = std::min({data->size(), offset + (std::size_t(64) << 10), stall_after});
        return sink.write(data->data() + offset, end - offset);
    };
    if (chunked) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [data, piece](std::size_t offset, httplib::DataSink &sink) {
                                             if (offset >= data->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return piece(offset, sink);
                                         });
    } else {
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [piece](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     return piece(offset, sink);
                                 });
    }
}

} // namespace vexmira::stand_in
