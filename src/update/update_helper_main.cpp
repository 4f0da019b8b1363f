// vexmira-update-helper: the one part of the updater that runs as the administrator, started through
// pkexec (its polkit action names the update in the password prompt).
//
//   vexmira-update-helper PACKAGE SHA256 [SIGNATURE]
//
// The downloaded package lies in a folder of the user, where any program of the same user could replace
// it while the password prompt waits. So the file is copied first into a fresh folder that only the
// administrator can write, the SHA-256 digest of that copy is compared with the published one, and only
// then is the copy installed with /usr/bin/apt-get, without questions (standard input from /dev/null,
// DEBIAN_FRONTEND=noninteractive). A build with the publisher's key (VEXMIRA_UPDATE_PUBLIC_KEY) also
// needs SIGNATURE, the base64 Ed25519 signature of the package, and checks it on the copy; a build
// without one ignores it. The copy and its folder go afterwards. The reason of every refusal is
// written to standard error, which the program shows.
//
// Exit codes: apt-get's own when it ran; 2 for a wrong call, 3 when the package does not match its
// digest or its signature, 4 when the package could not be read or copied, or apt-get could not be started. Never 126
// or 127, which are pkexec's.
//
// Built twice: the shipped helper has its paths and key fixed; the test build (never installed) takes
// apt-get, the folder for copies and the key from the environment and runs as any user.
#include "update/ed25519.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int WRONG_CALL = 2;
constexpr int MISMATCH = 3;
constexpr int FILE_PROBLEM = 4;
// No package of ours is larger; the download is bounded by the same figure.
constexpr long long MAX_PACKAGE_BYTES = 512LL << 20;

#ifdef VEXMIRA_UPDATE_HELPER_TEST
std::string setting(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}
std::string apt_get() { return setting("VEXMIRA_TEST_APT_GET"); }
std::string copy_base() { return setting("VEXMIRA_TEST_COPY_DIR"); }
std::string publisher_key() { return setting("VEXMIRA_TEST_PUBLIC_KEY"); }
#else
std::string apt_get() { return "/usr/bin/apt-get"; }
std::string copy_base() { return "/var/tmp"; }
std::string publisher_key() { return VEXMIRA_UPDATE_PUBLIC_KEY; }
#endif

int fail(int code, const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return code;
}

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

bool is_hex_digest(const std::string &digest) {
    if (digest.size() != 64)
        return false;
    for (const char c : digest) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// A package path: absolute, a file name ending in ".deb" after at least one other character.
bool is_package_path(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return false;
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0;
}

// The copy in a folder that only this user (the administrator) can enter; removed with its folder.
struct Copy {
    std::string folder;
    std::string path;
    ~Copy() {
        if (!path.empty())
            ::unlink(path.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

// Copies `source` to `copy` (a new file) and gives the lower-case hexadecimal SHA-256 of the bytes
// written; empty with the reason on standard error on failure.
std::string copy_and_hash(const std::string &source, const std::string &copy) {
    // The user's file is opened once, never through a link, and must be a plain file.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        fail(0, system_error("The downloaded package could not be opened (" + source + ")"));
        return {};
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        fail(0, "The downloaded package is not a plain file (" + source + ").");
        return {};
    }
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        fail(0, system_error("The package could not be copied (" + copy + ")"));
        return {};
    }
    EVP_MD_CTX *hash = EVP_MD_CTX_new();
    bool ok = hash && EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 18);
    long long total = 0;
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(0, system_error("The downloaded package could not be read"));
            ok = false;
            break;
        }
        if (got == 0)
            break;
        total += got;
        if (total > MAX_PACKAGE_BYTES) {
            fail(0, "The downloaded package is larger than any package of Vexmira.");
            ok = false;
            break;
        }
        // What is hashed is what is written: nobody else can change the copy afterwards.
        ssize_t written = 0;
        while (ok && written < got) {
            const ssize_t w = ::write(out, buffer.data() + written, size_t(got - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                fail(0, system_error("The package could not be copied"));
                ok = false;
            } else {
                written += w;
            }
        }
        ok = ok && EVP_DigestUpdate(hash, buffer.data(), size_t(got)) == 1;
    }
    ::close(in);
    if (::fsync(out) != 0 || ::close(out) != 0) {
        if (ok)
            fail(0, system_error("The package could not be copied"));
        ok = false;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(hash, digest.data(), &length) == 1;
    EVP_MD_CTX_free(hash);
    if (!ok)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Whether the file at `path` is signed by the holder of `key`.
bool signed_by(const std::string &path, const std::string &key, const std::string &signature) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool verified = false;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        verified = vexmira::ed25519_verify(key, signature, nullptr, 0);
    } else if (st.st_size > 0) {
        void *bytes = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes != MAP_FAILED) {
            verified = vexmira::ed25519_verify(key, signature, static_cast<const unsigned char *>(bytes),
                                               size_t(st.st_size));
            ::munmap(bytes, size_t(st.st_size));
        }
    }
    ::close(fd);
    return verified;
}

// Runs apt-get on the copy and gives its exit code.
int install(const std::string &copy) {
    const std::string program = apt_get();
    const pid_t child = ::fork();
    if (child < 0)
        return fail(FILE_PROBLEM, system_error("The package tool could not be started"));
    if (child == 0) {
        // No questions: nothing to read on standard input, and no front end that asks.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0)
            ::_exit(FILE_PROBLEM);
        std::string path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        std::string frontend = "DEBIAN_FRONTEND=noninteractive";
        std::vector<char *> env{path.data(), frontend.data()};
        std::string lang;
        if (const char *value = std::getenv("LANG")) {
            lang = std::string("LANG=") + value;
            env.push_back(lang.data());
        }
        env.push_back(nullptr);
        std::string a0 = "apt-get", a1 = "install", a2 = "-y", a3 = copy;
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        ::execve(program.c_str(), argv, env.data());
        std::fprintf(stderr, "The package tool could not be started (%s): %s\n", program.c_str(),
                     std::strerror(errno));
        ::_exit(FILE_PROBLEM);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(FILE_PROBLEM, system_error("The package tool was lost"));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return fail(FILE_PROBLEM, "The package tool ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ").");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4)
        return fail(WRONG_CALL, "Usage: vexmira-update-helper PACKAGE SHA256 [SIGNATURE]");
    const std::string package = argv[1];
    const std::string digest = argv[2];
#ifndef VEXMIRA_UPDATE_HELPER_TEST
    if (::geteuid() != 0)
        return fail(WRONG_CALL, "vexmira-update-helper installs updates as the administrator; it is started "
                                "through pkexec.");
#endif
    if (!is_package_path(package))
        return fail(WRONG_CALL, "Not a Debian package: " + package);
    if (!is_hex_digest(digest))
        return fail(MISMATCH, "The published fingerprint of the package is not a SHA-256 digest. Nothing was "
                              "installed.");
    std::string key;
    std::string signature;
    if (!publisher_key().empty()) {
        const auto decoded = vexmira::base64_decode(publisher_key());
        if (!decoded || decoded->size() != vexmira::ED25519_KEY_BYTES)
            return fail(WRONG_CALL, "The publisher key of this build is not an Ed25519 public key.");
        key = *decoded;
        const auto given = vexmira::base64_decode(argc == 4 ? argv[3] : "");
        if (!given || given->size() != vexmira::ED25519_SIGNATURE_BYTES)
            return fail(MISMATCH, "The package carries no publisher signature. Nothing was installed.");
        signature = *given;
    }
    ::umask(077);
    const std::string base = copy_base();
    if (base.empty() || apt_get().empty())
        return fail(WRONG_CALL, "The test build of vexmira-update-helper needs VEXMIRA_TEST_APT_GET and "
                                "VEXMIRA_TEST_COPY_DIR.");
    Copy copy;
    std::string folder = base + "/vexmira-update-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return fail(FILE_PROBLEM, system_error("No folder for the package could be made in " + base));
    copy.folder = folder;
    copy.path = folder + "/" + package.substr(package.rfind('/') + 1);
    const std::string copied = copy_and_hash(package, copy.path);
    if (copied.empty())
        return FILE_PROBLEM;
    if (copied != lower(digest))
        return fail(MISMATCH, "The downloaded package was changed before it could be installed: it no longer "
                              "matches its published fingerprint. Nothing was installed.");
    if (!key.empty() && !signed_by(copy.path, key, signature))
        return fail(MISMATCH, "The package is not signed with the publisher's key. Nothing was installed.");
    return install(copy.path);
}
