#pragma once

// The file bytes of the service, named by their SHA-256 and kept apart from the metadata. A blob is
// durable before its name is handed back, so a row that names it never points at nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace vexmira::cloud {

class TempFile;

class Blobs {
public:
    virtual ~Blobs() = default;
    // Moves a finished temporary file (of this store's temp_dir) in under its digest, durably. When
    // the blob is there already the file is dropped.
    virtual void adopt(TempFile &file, const std::string &sha256) = 0;
    // Stores bytes; their digest.
    virtual std::string put(const std::string &bytes) = 0;
    virtual bool exists(const std::string &sha256) const = 0;
    // A local file holding the blob's bytes (for serving).
    virtual std::string path(const std::string &sha256) const = 0;
    virtual std::uint64_t size(const std::string &sha256) const = 0;
    virtual std::string read(const std::string &sha256) const = 0;
    virtual void remove(const std::string &sha256) = 0;
    // Every stored digest.
    virtual std::vector<std::string> list() const = 0;
    // Where request bodies are written before they are adopted (same file system).
    virtual std::string temp_dir() const = 0;
};

} // namespace vexmira::cloud
