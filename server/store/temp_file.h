#pragma once

#include <string>
#include <unistd.h>
#include <utility>

namespace vexmira::cloud {

// A file that is removed when its owner lets go of it, unless it was moved away first.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }
    // The file now lives elsewhere (renamed): nothing to remove.
    void release() { path_.clear(); }

private:
    std::string path_;
};

} // namespace vexmira::cloud
