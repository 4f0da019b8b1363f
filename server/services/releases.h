#pragma once

// The version record the updater reads (/downloads/latest.json) and the packages it names.

#include "settings.h"
#include "store/blobs.h"
#include "store/database.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace vexmira::cloud {

class Releases {
public:
    Releases(Database &db, Blobs &blobs, const Settings &settings);

    // The record's bytes, when one is published.
    std::optional<std::string> latest();
    // Publishes a record exactly as given (any bytes).
    void set_latest(const std::string &bytes);
    // Stores a package under /downloads/NAME; throws HttpError 400 for a name that is not plain.
    NamedBlob put_package(const std::string &name, const std::string &bytes);
    std::optional<NamedBlob> package(const std::string &name);
    std::string blob_path(const std::string &sha256) const { return blobs_.path(sha256); }
    std::string read(const NamedBlob &blob) const { return blobs_.read(blob.sha256); }

    // Publishes a version: its packages (file name -> bytes; ".exe" is the Windows one, ".deb" the
    // Linux one) replace the earlier ones, each with its SHA-256, size and, with a signing key (an
    // Ed25519 seed), its signature. The record written.
    nlohmann::ordered_json publish(const std::string &version, const std::string &notes,
                                   const std::map<std::string, std::string> &packages,
                                   const std::string &signing_seed);

private:
    Database &db_;
    Blobs &blobs_;
    const Settings &settings_;
};

// Whether a name can be a downloadable file's: no folders, no dot files, not latest.json.
bool plain_file_name(const std::string &name);

} // namespace vexmira::cloud
