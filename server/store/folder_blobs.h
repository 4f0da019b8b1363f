#pragma once

#include "blobs.h"

namespace vexmira::cloud {

// Blobs in a folder: <root>/blobs/ab/cdef… (the digest split after two characters), temporary files
// in <root>/tmp. A blob is written to a temporary file, synced, renamed into place and its folder
// synced, so that after a crash it is either whole or absent.
class FolderBlobs : public Blobs {
public:
    // Makes the folders when missing; throws std::runtime_error when it cannot.
    explicit FolderBlobs(const std::string &root);

    void adopt(TempFile &file, const std::string &sha256) override;
    std::string put(const std::string &bytes) override;
    bool exists(const std::string &sha256) const override;
    std::string path(const std::string &sha256) const override;
    std::uint64_t size(const std::string &sha256) const override;
    std::string read(const std::string &sha256) const override;
    void remove(const std::string &sha256) override;
    std::vector<std::string> list() const override;
    std::string temp_dir() const override { return tmp_; }

    // Removes temporary files left by an earlier run (a crash mid-upload).
    void clear_temp();

private:
    std::string blobs_, tmp_;
};

// Syncs a file or folder to disk; throws std::runtime_error when it cannot.
void sync_path(const std::string &path, bool directory);

} // namespace vexmira::cloud
