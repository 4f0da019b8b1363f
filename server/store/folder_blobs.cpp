/*
 * Keeps each blob as a file in a folder named by the first two digits of its digest. New bytes are
 * written under tmp, synced and renamed into place, and then the folders are synced, so a blob's
 * name appears only with its full contents. put() writes its own temporary file and hands it to
 * adopt(), which also takes files written elsewhere.
 */
#include "folder_blobs.h"

#include "digest.h"
#include "temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

// A folder that exists already is fine, which lets a restart or a second blob with the same prefix
// pass. Only one level is made, so the parent must exist.
void make_dir(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the folder " + path + ": " + std::strerror(errno));
}

// Accepts just the form to_hex writes, 64 lower-case digits. path() relies on this to keep slashes
// and dots out of file names.
bool is_digest(const std::string &s) {
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            out.push_back(name);
    }
    ::closedir(d);
    return out;
}

} // namespace

void sync_path(const std::string &path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const int rc = ::fsync(fd);
    // Saved at once, because close may change errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw std::runtime_error("cannot sync " + path + ": " + std::strerror(err));
}

FolderBlobs::FolderBlobs(const std::string &root) : blobs_(root + "/blobs"), tmp_(root + "/tmp") {
    make_dir(root);
    make_dir(blobs_);
    make_dir(tmp_);
}

std::string FolderBlobs::path(const std::string &sha256) const {
    if (!is_digest(sha256))
        throw std::runtime_error("not a blob name: " + sha256);
    // A digest beginning "ab12" is stored as blobs/ab/12 followed by its other 60 digits; list()
    // joins the two parts again.
    return blobs_ + "/" + sha256.substr(0, 2) + "/" + sha256.substr(2);
}

void FolderBlobs::adopt(TempFile &file, const std::string &sha256) {
    const std::string target = path(sha256);
    const std::string dir = blobs_ + "/" + sha256.substr(0, 2);
    if (::access(target.c_str(), F_OK) == 0) {
        return; // the same bytes are stored already; the temporary file goes with its owner
    }
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    sync_path(file.path(), false);
    make_dir(dir);
    if (::rename(file.path().c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot store a file: " + std::string(std::strerror(errno)));
    // The file now belongs to the store, so the TempFile gives it up.
    file.release();
    // Syncing the prefix folder makes the renamed entry last; syncing its parent does the same for
    // a prefix folder just made.
    sync_path(dir, true);
    sync_path(blobs_, true);
}

std::string FolderBlobs::put(const std::string &bytes) {
    const std::string sha = sha256_hex(bytes);
    if (exists(sha))
        return sha;
    std::string name = tmp_ + "/put-XXXXXX";
    // mkstemp puts the real name in place of the X letters, so TempFile must be made after it.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot write a file: " + std::string(std::strerror(errno)));
    TempFile temp(name);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so each round goes on from `done`; an interrupted
        // call is simply repeated.
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot write a file: " + std::string(std::strerror(err)));
        }
        done += std::size_t(w);
    }
    ::close(fd);
    adopt(temp, sha);
    return sha;
}

bool FolderBlobs::exists(const std::string &sha256) const {
    // path() throws for a malformed digest, so the form is tested first and such a name counts as
    // absent.
    return is_digest(sha256) && ::access(path(sha256).c_str(), F_OK) == 0;
}

std::uint64_t FolderBlobs::size(const std::string &sha256) const {
    struct stat st {};
    if (!is_digest(sha256) || ::stat(path(sha256).c_str(), &st) != 0)
        return 0;
    return std::uint64_t(st.st_size);
}

std::string FolderBlobs::read(const std::string &sha256) const {
    std::ifstream in(path(sha256), std::ios::binary);
    if (!in)
        throw std::runtime_error("a stored file is missing: " + sha256);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FolderBlobs::remove(const std::string &sha256) {
    // A malformed digest or a file already gone is passed over silently.
    if (is_digest(sha256))
        ::unlink(path(sha256).c_str());
}

std::vector<std::string> FolderBlobs::list() const {
    std::vector<std::string> out;
    for (const std::string &prefix : entries(blobs_)) {
        if (prefix.size() != 2)
            continue;
        for (const std::string &rest : entries(blobs_ + "/" + prefix)) {
            // Leaves out stray files whose joined name is not a digest.
            if (is_digest(prefix + rest))
                out.push_back(prefix + rest);
        }
    }
    return out;
}

// Deletes everything under tmp, including files still waiting for adopt(), so it must not run
// while uploads are being written.
void FolderBlobs::clear_temp() {
    for (const std::string &name : entries(tmp_))
        ::unlink((tmp_ + "/" + name).c_str());
}

} // namespace vexmira::cloud
