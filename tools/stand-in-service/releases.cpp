#include "service.h"

#include "crypto.h"
#include "request_reply.h"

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
    record["windows"] = {{"url", site_ + "/downloads/" + exe},
                         {"sha256", sha256_hex(packages_[exe])},
                         {"size", packages_[exe].size()}};
    record["linux"] = {{"url", site_ + "/downloads/" + deb},
                       {"sha256", sha256_hex(packages_[deb])},
                       {"size", packages_[deb].size()}};
    return record;
}

// ---- downloads -------------------------------------------------------------------------------------

void Service::latest(const httplib::Request &, httplib::Response &res) {
    std::lock_guard guard(lock_);
    reply(res, 200, latest_);
}

void Service::package(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard guard(lock_);
    const auto it = packages_.find(req.matches[1]);
    if (it == packages_.end())
        return fail(res, 404, "No such package.");
    res.set_content(it->second, "application/octet-stream");
}

} // namespace vexmira::stand_in
