/*
 * Keeps the version record as one named value and the packages as blobs with a row per name.
 * publish() ties them together: it clears the earlier package rows, stores each matching package
 * through put_package, and builds the record from the digests and sizes that come back.
 */
#include "releases.h"

#include "crypto.h"
#include "store/digest.h"
#include "store/error.h"

namespace vexmira::cloud {

namespace {
constexpr const char *LATEST_KEY = "latest.json";
}

// Refusing a leading dot also rules out "." and "..". The name latest.json is taken by the version
// record.
bool plain_file_name(const std::string &name) {
    return !name.empty() && name.size() <= 200 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name != "latest.json";
}

Releases::Releases(Database &db, Blobs &blobs, const Settings &settings)
    : db_(db), blobs_(blobs), settings_(settings) {}

std::optional<std::string> Releases::latest() {
    return db_.value(LATEST_KEY);
}

void Releases::set_latest(const std::string &bytes) {
    db_.set_value(LATEST_KEY, bytes);
}

NamedBlob Releases::put_package(const std::string &name, const std::string &bytes) {
    if (!plain_file_name(name))
        throw HttpError(400, "A package needs a plain name.");
    // The blob is stored before the row that names it.
    NamedBlob b{name, blobs_.put(bytes), "application/octet-stream", bytes.size()};
    db_.put_package(b);
    return b;
}

std::optional<NamedBlob> Releases::package(const std::string &name) {
    // A name that put_package would refuse is answered without a lookup.
    return plain_file_name(name) ? db_.package(name) : std::nullopt;
}

nlohmann::ordered_json Releases::publish(const std::string &version, const std::string &notes,
                                         const std::map<std::string, std::string> &packages,
                                         const std::string &signing_seed) {
    db_.clear_packages();
    nlohmann::ordered_json record = {{"version", version}};
    if (!notes.empty())
        record["notes"] = notes;
    record["page"] = settings_.site + "/#download";
    // The outer loop fixes the order of the record, windows before linux, whatever the file names.
    // Packages with neither ending are skipped.
    for (const char *kind : {"windows", "linux"}) {
        for (const auto &[name, bytes] : packages) {
            const bool windows = name.size() > 4 && name.ends_with(".exe");
            const bool linux_package = name.size() > 4 && name.ends_with(".deb");
            if ((std::string(kind) == "windows" && !windows) || (std::string(kind) == "linux" && !linux_package))
                continue;
            const NamedBlob b = put_package(name, bytes);
            nlohmann::ordered_json entry = {
                {"url", settings_.site + "/downloads/" + name}, {"sha256", b.sha256}, {"size", b.size}};
            // The signature is made over the package bytes themselves, not over their digest.
            if (!signing_seed.empty())
                entry["signature"] = ed25519_sign_base64(signing_seed, bytes);
            // There is one entry per kind: of two .exe packages, the later in name order stays in
            // the record, though both are stored.
            record[kind] = entry;
        }
    }
    // Written last, when the packages it names are stored.
    set_latest(record.dump());
    return record;
}

} // namespace vexmira::cloud
