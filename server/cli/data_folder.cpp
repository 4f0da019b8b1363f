/*
 * Creates and locks the directory that holds a server's database, blobs and signing key. The path
 * from data_dir_option goes to open_data_folder, which throws on failure, and then to
 * lock_data_folder, which reports failure as false. The lock file lives inside the folder, so the
 * folder has to exist before it can be locked.
 */
#include "data_folder.h"

#include "services/crypto.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

std::string read_or_make_secret(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        const std::string secret = random_hex(32);
        // O_EXCL lets just one of several starting processes create the file; the others get
        // EEXIST and read that key instead of replacing it.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = ::write(fd, secret.data(), secret.size()) == ssize_t(secret.size()) && ::fsync(fd) == 0;
            ::close(fd);
            // A partial key left behind would be read on the next start, so it is removed.
            if (!written) {
                ::unlink(path.c_str());
                throw std::runtime_error("cannot write the signing key " + path);
            }
            return secret;
        }
        if (errno != EEXIST)
            throw std::runtime_error("cannot make the signing key " + path + ": " + std::strerror(errno));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); // another process made it just now
    }
    if (fd < 0)
        throw std::runtime_error("cannot read the signing key " + path + ": " + std::strerror(errno));
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string secret(buffer, n > 0 ? std::size_t(n) : 0);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == ' '))
        secret.pop_back();
    // Measured after trimming: 32 characters and a newline pass, 31 and a newline do not.
    if (secret.size() < 32)
        throw std::runtime_error("the signing key " + path + " is too short (remove it to make a new one)");
    return secret;
}

} // namespace

std::string data_dir_option(const std::string &given) {
    if (!given.empty())
        return given;
    const char *env = std::getenv("VEXMIRA_CLOUD_DATA");
    return env ? env : "";
}

DataFolder open_data_folder(const std::string &dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the data folder " + dir + ": " + std::strerror(errno));
    // mkdir also gives EEXIST for a plain file of that name.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(dir + " is not a folder");
    DataFolder f;
    f.dir = dir;
    f.secret = read_or_make_secret(dir + "/secret");
    f.blobs = std::make_unique<FolderBlobs>(dir);
    f.db = std::make_unique<SqliteDatabase>(dir + "/vexmira-cloud.db");
    ::mkdir((dir + "/releases").c_str(), 0700);
    return f;
}

bool lock_data_folder(const std::string &dir) {
    const int fd = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB fails at once instead of waiting. The lock lives as long as this descriptor stays
    // open, so the kernel drops it even when the process is killed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // held until the process ends
}

} // namespace vexmira::cloud
