#include "launch/channel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexmira::launch {

namespace {

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string join(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

// True when `path` is a real folder (no link) of this user that nobody else may enter. A folder of
// this user with wider rights is narrowed first when `narrow`, else refused.
bool private_folder(const std::string &path, bool narrow, std::string *why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + " cannot be read";
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = path + " is not a folder of this user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && (!narrow || ::chmod(path.c_str(), 0700) != 0)) {
        *why = path + " is open to other users";
        return false;
    }
    return true;
}

// The folder's socket path, when it fits a local socket address.
std::string socket_in(const std::string &folder, const std::string &name) {
    const std::string path = join(folder, name);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

// Makes every missing folder of an absolute path (like `mkdir -p`).
void make_path(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos)
            return;
    }
}

std::string home_folder() {
    std::string home = env("HOME");
    if (home.empty())
        if (const passwd *pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    return home;
}

// The shared temporary folder: TMPDIR when set, else /tmp; without a trailing slash.
std::string temp_folder() {
    std::string tmp = env("TMPDIR");
    if (tmp.empty())
        tmp = "/tmp";
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.pop_back();
    return tmp;
}

// This user's cache folder: XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string cache_folder() {
    const std::string xdg = env("XDG_CACHE_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return xdg;
    const std::string home = home_folder();
    return home.empty() ? std::string() : join(home, ".cache");
}

} // namespace

std::string login_name() {
    for (const char *var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const std::string v = env(var);
        if (!v.empty())
            return v;
    }
    if (const passwd *pw = ::getpwuid(::getuid()))
        return pw->pw_name;
    return {};
}

std::string server_name() {
    return "vexmira-" + login_name();
}

std::string channel_address(const std::string &name, std::string *problem) {
    std::string problems;
    // The socket's path in `folder` when that folder is private to this user (narrowed first when
    // `narrow` and it is ours) and the path fits a socket address; else empty, with the reason noted.
    const auto socket_in_private = [&name, &problems](const std::string &folder, bool narrow) {
        std::string why;
        if (!private_folder(folder, narrow, &why)) {
            problems += (problems.empty() ? "" : "; ") + why;
            return std::string();
        }
        return socket_in(folder, name);
    };
    // The session's runtime folder is private to this user by its definition; it is checked all the same
    // (and, being the session's, left as it is).
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        if (const std::string path = socket_in_private(runtime, false); !path.empty())
            return path;
    // Otherwise a folder of this user in the shared temporary folder, made owner-only. A folder of that
    // name that belongs to someone else, or that others may enter, is never used.
    const std::string uid = std::to_string(::geteuid());
    const std::string shared = join(temp_folder(), "vexmira-" + uid);
    ::mkdir(shared.c_str(), 0700);
    if (const std::string path = socket_in_private(shared, true); !path.empty())
        return path;
    // Last, a folder in this user's own cache.
    const std::string cache = cache_folder();
    if (!cache.empty()) {
        const std::string mine = join(cache, "vexmira-" + uid);
        make_path(cache);
        ::mkdir(mine.c_str(), 0700);
        if (const std::string path = socket_in_private(mine, true); !path.empty())
            return path;
    }
    if (problem)
        *problem = problems.empty() ? std::string("no folder for the socket") : problems;
    return {};
}

bool hand_over(const std::string &address, const std::string &word, int timeout_ms) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, address.data(), address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A local socket waits for the send time-out both to connect (while the listener's queue is full)
    // and to send.
    const timeval limit {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    std::size_t sent = 0;
    while (ok && sent < word.size()) {
        const ssize_t n = ::send(fd, word.data() + sent, word.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    // The word is whole; then the instance says whether it took it.
    if (ok)
        ok = ::shutdown(fd, SHUT_WR) == 0;
    if (ok) {
        const timeval answer_limit {WORD_ANSWER_MS / 1000, (WORD_ANSWER_MS % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &answer_limit, sizeof(answer_limit));
        char answer = 0;
        ssize_t n;
        do
            n = ::recv(fd, &answer, 1, 0);
        while (n < 0 && errno == EINTR);
        ok = n == 1 && answer == WORD_TAKEN;
    }
    ::close(fd);
    return ok;
}

} // namespace vexmira::launch
