/*
 * Copies a user's file into a new one while the privileged process never opens the source itself.
 * caller_from turns a user id into the identity to take on; copy_as_caller forks a child that
 * assumes it in send_as_caller, checks the file and sends its size, then its bytes, down a pipe.
 * The parent checks the announced size against its bound and the free space before creating the
 * copy, then writes and hashes the same buffers. Both sides share standard error: whichever finds
 * the problem reports it, and the other stays silent.
 */
#include "update_helper_source.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexmira::helper {

namespace {

constexpr int FILE_PROBLEM = 4;

void say(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Rounds up, so a message never asks for less room than is needed: 1048577 bytes become "2 MiB".
// Below 1 MiB the exact count is given.
std::string size_text(long long bytes) {
    if (bytes >= (1LL << 20))
        return std::to_string((bytes + (1LL << 20) - 1) >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// A pipe may hand over fewer bytes than asked for, so reading goes on until `size` is reached. End
// of file before that is a failure too.
bool read_fully(int fd, void *data, std::size_t size) {
    auto *bytes = static_cast<char *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

bool write_fully(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// The user's file, opened with the user's rights: no link anywhere on the path is followed.
int open_plain(const std::string &path) {
    struct open_how how {};
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the file type check can
    // then refuse it.
    how.flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Only a missing system call leads to the plain open below. A refusal by openat2, such as for
    // a link in the path, is final.
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    // A kernel before 5.6: at least the last part is no link.
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// The child's work: takes the caller's rights, opens and checks the file, and writes its size (8 bytes)
// and then its bytes to `out`. Never returns.
[[noreturn]] void send_as_caller(const std::string &source, const Caller &caller, long long max_bytes, int out) {
    if (caller.uid != ::geteuid() || caller.gid != ::getegid()) {
        // Groups and group id go first, because after setuid the process no longer has the right
        // to change them. The ids are then read back, and for a caller other than root regaining
        // root must fail.
        if (::setgroups(caller.groups.size(), caller.groups.data()) != 0 || ::setgid(caller.gid) != 0 ||
            ::setuid(caller.uid) != 0 || ::getuid() != caller.uid || ::geteuid() != caller.uid ||
            (caller.uid != 0 && ::setuid(0) == 0)) {
            say(std::string("The downloaded package could not be read with the rights of the user who asked "
                            "for the update: ") + std::strerror(errno));
            ::_exit(FILE_PROBLEM);
        }
    }
    const int in = open_plain(source);
    if (in < 0) {
        say("The downloaded package could not be opened (" + source + "): " + std::strerror(errno));
        ::_exit(FILE_PROBLEM);
    }
    struct stat st {};
    // Asked of the open descriptor, so the answers belong to the file that will be read, whatever
    // happens to the path meanwhile.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        say("The downloaded package is not a plain file (" + source + ").");
        ::_exit(FILE_PROBLEM);
    }
    // Being readable by the caller is not enough: a file the caller can read but does not own is
    // refused.
    if (st.st_uid != caller.uid) {
        say("The downloaded package belongs to another user (" + source + ").");
        ::_exit(FILE_PROBLEM);
    }
    if (st.st_size > max_bytes) {
        say("The downloaded package is larger than any package of Vexmira.");
        ::_exit(FILE_PROBLEM);
    }
    // Reading may block from here on (a plain file never does).
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // The size goes ahead of the data so that the parent can refuse before it writes a byte.
    // Parent and child are the same program, so the raw byte order agrees.
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (!write_fully(out, reinterpret_cast<const char *>(&size), sizeof size))
        ::_exit(FILE_PROBLEM);
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            say(std::string("The downloaded package could not be read: ") + std::strerror(errno));
            ::_exit(FILE_PROBLEM);
        }
        // A failed write also leaves with exit code 0; the parent compares the bytes it got with
        // the announced size.
        if (got == 0 || !write_fully(out, buffer.data(), std::size_t(got)))
            break;
    }
    ::_exit(0);
}

} // namespace

std::optional<Caller> caller_from(const std::string &text) {
    // Ten digits hold every 32-bit id and cannot overflow stoull.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long id = std::stoull(text);
    // 4294967295 is uid_t(-1), which the set-id calls read as "leave unchanged", so it can be no
    // user.
    if (id >= UINT_MAX)
        return std::nullopt;
    const struct passwd *account = ::getpwuid(uid_t(id));
    if (!account)
        return std::nullopt;
    Caller caller;
    caller.uid = account->pw_uid;
    caller.gid = account->pw_gid;
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        caller.groups.assign(std::size_t(count), 0);
        int found = count;
        // When the array is too small getgrouplist returns -1 and normally puts the needed count
        // in `found`, which sizes the next attempt. Without a larger count the size grows
        // fourfold: 64, 256, 1024, 4096.
        if (::getgrouplist(account->pw_name, account->pw_gid, caller.groups.data(), &found) >= 0) {
            caller.groups.resize(std::size_t(found));
            return caller;
        }
        count = found > count ? found : count * 4;
    }
    return std::nullopt;
}

std::string copy_as_caller(const std::string &source, const Caller &caller, const std::string &copy,
                           long long max_bytes, long long margin, int &code) {
    // Set to failure at the start so that every early return carries it; only the very end sets 0.
    code = FILE_PROBLEM;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        say(std::string("The downloaded package could not be read: ") + std::strerror(errno));
        return {};
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        say(std::string("The downloaded package could not be read: ") + std::strerror(errno));
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        send_as_caller(source, caller, max_bytes, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    const int in = pipe_fds[0];
    // Ends the child (when it still runs) and tells whether it ended well.
    const auto finish = [child](bool stop) {
        if (stop)
            ::kill(child, SIGKILL);
        // Each way out of the parent calls this once, so no child is left as a zombie.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    std::uint64_t size = 0;
    if (!read_fully(in, &size, sizeof size)) {
        ::close(in);
        finish(false); // it said why
        return {};
    }
    // The parent holds the bound itself, whatever the child says.
    if (size > std::uint64_t(max_bytes)) {
        ::close(in);
        finish(true);
        say("The downloaded package is larger than any package of Vexmira.");
        return {};
    }
    const std::string folder = copy.substr(0, copy.rfind('/'));
    struct statvfs volume {};
    // Computed in long double because the products and the sum could overflow integer types.
    // f_bavail leaves out the blocks reserved for root.
    if (::statvfs(folder.c_str(), &volume) != 0 ||
        (long double)volume.f_bavail * (long double)volume.f_frsize < (long double)size + (long double)margin) {
        ::close(in);
        finish(true);
        say("There is not enough free space in " + folder.substr(0, folder.rfind('/')) + " for the package (" +
            size_text((long long)size + margin) + " are needed). Nothing was installed.");
        return {};
    }
    // O_EXCL makes an existing name an error, links included, so the copy is always a file created
    // here.
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        finish(true);
        say("The package could not be copied (" + copy + "): " + std::strerror(errno));
        return {};
    }
    EVP_MD_CTX *hash = EVP_MD_CTX_new();
    // Two marks of failure run side by side: `ok` turns false when hashing fails, `problem` holds
    // the text for everything else.
    bool ok = hash && EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) == 1;
    std::array<char, 1 << 18> buffer{};
    std::uint64_t total = 0;
    std::string problem;
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = std::string("The downloaded package could not be read: ") + std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        total += std::uint64_t(got);
        // Checked before writing, so the copy never outgrows the size the free space was measured
        // for.
        if (total > size) {
            problem = "The downloaded package changed while it was read.";
            break;
        }
        // What is hashed is what is written: nobody else can change the copy afterwards.
        if (!write_fully(out, buffer.data(), std::size_t(got))) {
            problem = std::string("The package could not be copied: ") + std::strerror(errno);
            break;
        }
        ok = EVP_DigestUpdate(hash, buffer.data(), std::size_t(got)) == 1;
    }
    ::close(in);
    // The read end is closed before waiting: a child still sending then fails in its write instead
    // of blocking for ever.
    const bool child_ok = finish(!problem.empty());
    // Too few bytes count as a change as well: 100 announced and 80 received is refused. If the
    // child failed, `problem` stays empty because it has already given the reason, and `child_ok`
    // stops the digest below.
    if (problem.empty() && (!child_ok || total != size))
        problem = child_ok ? "The downloaded package changed while it was read." : "";
    // The data is forced to disk before a digest is handed out, so late write errors still count
    // as failure.
    if (ok && problem.empty() && ::fsync(out) != 0)
        problem = std::string("The package could not be copied: ") + std::strerror(errno);
    if (::close(out) != 0 && ok && problem.empty())
        problem = std::string("The package could not be copied: ") + std::strerror(errno);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    ok = ok && child_ok && problem.empty() && EVP_DigestFinal_ex(hash, digest.data(), &length) == 1;
    EVP_MD_CTX_free(hash);
    if (!problem.empty())
        say(problem);
    if (!ok)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // High half first: byte 0xAF becomes "af", and the 32 bytes of SHA-256 give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    code = 0;
    return hex;
}

} // namespace vexmira::helper
