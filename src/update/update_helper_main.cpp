// vexmira-update-helper: the one part of the updater that runs as the administrator, started through
// pkexec (its polkit action names the update in the password prompt).
//
//   vexmira-update-helper PACKAGE SHA256 VERSION [SIGNATURE]
//
// It begins from a known state whatever its caller left: signals at their defaults and none blocked,
// resource limits raised, and an environment of its own (nothing of the caller's reaches its libraries
// or the package tool). The downloaded package lies in a folder of the user, where any program of the
// same user could replace it while the password prompt waits. So the file is read with the rights of
// the user who asked (a child that has taken them), never with the administrator's, into a copy named
// vexmira.deb in a fresh folder that only the administrator can write. The SHA-256 digest of that copy
// is compared with the published one; a build with the publisher's key (VEXMIRA_UPDATE_PUBLIC_KEY) also
// needs SIGNATURE, the base64 Ed25519 signature of the package, and checks it on the copy. Then the
// copy's own control fields must name Vexmira, this machine's architecture and VERSION (the version the
// program was offered), and that version must be newer than the installed one: nothing else is ever
// installed with this helper's prompt. Only then is the copy installed with /usr/bin/apt-get, without
// questions, in a clean process whose output goes to /var/log/vexmira-update.log (its last lines to
// standard error when it has ended). The copy and its folder go afterwards. The reason of every refusal
// is written to standard error, which the program shows.
//
// Exit codes: apt-get's own when it ran (126 and 127 become 4); 2 for a wrong call, 3 when the package
// does not match its digest or its signature or is not a newer Vexmira for this machine, 4 when the
// package could not be read or copied, there is no room for the copy, or apt-get could not be started.
// Never 126 or 127, which are pkexec's.
//
// Built twice: the shipped helper has its paths and key fixed; the test build (never installed) takes
// apt-get, the folder for copies, the log, the installed version and the key from the environment and
// runs as any user.
#include "update/ed25519.h"
#include "update_helper_process.h"
#include "update_helper_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace vexmira::helper;

constexpr int WRONG_CALL = 2;
constexpr int MISMATCH = 3;
constexpr int FILE_PROBLEM = 4;
// No package of ours is larger; the download is bounded by the same figure.
constexpr long long MAX_PACKAGE_BYTES = 512LL << 20;
// Room the copy's folder must have beyond the package itself.
constexpr long long SPACE_MARGIN = 32LL << 20;
const std::string PACKAGE_NAME = "vexmira";
const std::string COPY_NAME = "vexmira.deb";
const std::string DPKG = "/usr/bin/dpkg";
const std::string DPKG_DEB = "/usr/bin/dpkg-deb";
const std::string DPKG_QUERY = "/usr/bin/dpkg-query";

// What the helper takes from its environment, read once before the environment is cleared.
struct Settings {
    std::string apt_get;
    std::string copy_base;
    std::string log_file;
    std::string public_key;
    std::optional<std::string> installed_version; // the test build's stand-in for dpkg-query
    std::string caller;                           // PKEXEC_UID
    std::vector<std::string> locale;              // LANG=..., LC_ALL=... when plain
};

std::string setting(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

Settings read_settings() {
    Settings s;
#ifdef VEXMIRA_UPDATE_HELPER_TEST
    s.apt_get = setting("VEXMIRA_TEST_APT_GET");
    s.copy_base = setting("VEXMIRA_TEST_COPY_DIR");
    s.log_file = setting("VEXMIRA_TEST_LOG");
    s.public_key = setting("VEXMIRA_TEST_PUBLIC_KEY");
    if (std::getenv("VEXMIRA_TEST_INSTALLED_VERSION"))
        s.installed_version = setting("VEXMIRA_TEST_INSTALLED_VERSION");
    // Run directly, the test build reads with the rights of whoever runs it.
    s.caller = std::getenv("PKEXEC_UID") ? setting("PKEXEC_UID") : std::to_string(::getuid());
#else
    s.apt_get = "/usr/bin/apt-get";
    s.copy_base = "/var/tmp";
    s.log_file = "/var/log/vexmira-update.log";
    s.public_key = VEXMIRA_UPDATE_PUBLIC_KEY;
    s.caller = setting("PKEXEC_UID");
#endif
    for (const char *name : {"LANG", "LC_ALL"}) {
        const std::string value = setting(name);
        if (plain_locale(value))
            s.locale.push_back(std::string(name) + "=" + value);
    }
    return s;
}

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

// A Debian version as the record may give it: a digit first, then digits, letters and . + ~ : -.
bool is_version(const std::string &version) {
    if (version.empty() || version.size() > 64 || version[0] < '0' || version[0] > '9')
        return false;
    return version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+~:-") ==
           std::string::npos;
}

// Text of a package's field as it may be shown: printable ASCII, at most 64 characters.
std::string shown(const std::string &text) {
    std::string out;
    for (const char c : text.substr(0, 64))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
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

// The value of `name` in dpkg-deb's "Name: value" lines.
std::string field(const std::string &fields, const std::string &name) {
    std::size_t at = 0;
    while (at < fields.size()) {
        const std::size_t end = fields.find('\n', at);
        const std::string line = fields.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, name.size() + 2, name + ": ") == 0)
            return line.substr(name.size() + 2);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Whether the checked copy is the newer Vexmira for this machine that the program was offered; the
// reason on standard error when it is not.
bool is_offered_update(const std::string &copy, const std::string &offered, const Settings &settings) {
    const std::string nothing = " Nothing was installed.";
    std::string fields;
    if (run_tool(DPKG_DEB, {"--field", copy, "Package", "Architecture", "Version"}, fields) != 0) {
        fail(0, "The package is not a Debian package that can be read." + nothing);
        return false;
    }
    const std::string name = field(fields, "Package");
    const std::string architecture = field(fields, "Architecture");
    const std::string version = field(fields, "Version");
    if (name != PACKAGE_NAME) {
        fail(0, "The package is not Vexmira (it is \"" + shown(name) + "\")." + nothing);
        return false;
    }
    std::string machine;
    if (run_tool(DPKG, {"--print-architecture"}, machine) != 0 || trimmed(machine).empty()) {
        fail(0, "This machine's architecture could not be read." + nothing);
        return false;
    }
    machine = trimmed(machine);
    if (architecture != machine) {
        fail(0, "The package is for another architecture (" + shown(architecture) + "; this machine is " +
                    shown(machine) + ")." + nothing);
        return false;
    }
    if (version != offered) {
        fail(0, "The package is version " + shown(version) + ", not the offered update " + offered + "." + nothing);
        return false;
    }
    std::string installed;
    if (settings.installed_version) {
        installed = *settings.installed_version;
    } else if (run_tool(DPKG_QUERY, {"--showformat=${Version}", "--show", PACKAGE_NAME}, installed) != 0) {
        installed.clear();
    }
    installed = trimmed(installed);
    if (!is_version(installed)) {
        fail(0, "No installed Vexmira package was found to update." + nothing);
        return false;
    }
    std::string ignored;
    if (run_tool(DPKG, {"--compare-versions", version, "gt", installed}, ignored) != 0) {
        fail(0, "The package is version " + shown(version) + ", which is not newer than the installed " +
                    installed + "." + nothing);
        return false;
    }
    return true;
}

// A line that opens each install in the log.
void log_start(int log_fd, const std::string &version) {
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line = std::string("== ") + when + " vexmira-update-helper: installing Vexmira " + version + "\n";
    if (::write(log_fd, line.data(), line.size()) < 0) {
        // The log is for reading later; the install does not depend on it.
    }
}

} // namespace

int main(int argc, char **argv) {
    reset_process_state();
    const Settings settings = read_settings();
    // Nothing of the caller's environment reaches the libraries this helper uses or the programs it runs.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);

    if (argc != 4 && argc != 5)
        return fail(WRONG_CALL, "Usage: vexmira-update-helper PACKAGE SHA256 VERSION [SIGNATURE]");
    const std::string package = argv[1];
    const std::string digest = argv[2];
    const std::string version = argv[3];
#ifndef VEXMIRA_UPDATE_HELPER_TEST
    if (::geteuid() != 0)
        return fail(WRONG_CALL, "vexmira-update-helper installs updates as the administrator; it is started "
                                "through pkexec.");
#endif
    const std::optional<Caller> caller = caller_from(settings.caller);
    if (!caller)
        return fail(WRONG_CALL, "vexmira-update-helper is started through pkexec, which names the user who asks "
                                "for the update (PKEXEC_UID).");
    if (!is_package_path(package))
        return fail(WRONG_CALL, "Not a Debian package: " + package);
    if (!is_hex_digest(digest))
        return fail(MISMATCH, "The published fingerprint of the package is not a SHA-256 digest. Nothing was "
                              "installed.");
    if (!is_version(version))
        return fail(MISMATCH, "The published version \"" + shown(version) + "\" is not a package version. Nothing "
                              "was installed.");
    std::string key;
    std::string signature;
    if (!settings.public_key.empty()) {
        const auto decoded = vexmira::base64_decode(settings.public_key);
        if (!decoded || decoded->size() != vexmira::ED25519_KEY_BYTES)
            return fail(WRONG_CALL, "The publisher key of this build is not an Ed25519 public key.");
        key = *decoded;
        const auto given = vexmira::base64_decode(argc == 5 ? argv[4] : "");
        if (!given || given->size() != vexmira::ED25519_SIGNATURE_BYTES)
            return fail(MISMATCH, "The package carries no publisher signature. Nothing was installed.");
        signature = *given;
    }
    if (const std::string problem = limits_problem(); !problem.empty())
        return fail(FILE_PROBLEM, problem);
    ::umask(077);
    if (settings.copy_base.empty() || settings.apt_get.empty() || settings.log_file.empty())
        return fail(WRONG_CALL, "The test build of vexmira-update-helper needs VEXMIRA_TEST_APT_GET, "
                                "VEXMIRA_TEST_COPY_DIR and VEXMIRA_TEST_LOG.");
    Copy copy;
    std::string folder = settings.copy_base + "/vexmira-update-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return fail(FILE_PROBLEM, system_error("No folder for the package could be made in " + settings.copy_base));
    copy.folder = folder;
    // A name of its own: nothing of the caller's file name reaches apt-get or its history.
    copy.path = folder + "/" + COPY_NAME;
    int code = 0;
    const std::string copied = copy_as_caller(package, *caller, copy.path, MAX_PACKAGE_BYTES, SPACE_MARGIN, code);
    if (copied.empty())
        return code;
    if (copied != lower(digest))
        return fail(MISMATCH, "The downloaded package was changed before it could be installed: it no longer "
                              "matches its published fingerprint. Nothing was installed.");
    if (!key.empty() && !signed_by(copy.path, key, signature))
        return fail(MISMATCH, "The package is not signed with the publisher's key. Nothing was installed.");
    if (!is_offered_update(copy.path, version, settings))
        return MISMATCH;

    const int log_fd = open_log(settings.log_file);
    if (log_fd < 0)
        return FILE_PROBLEM;
    log_start(log_fd, version);
    std::vector<std::string> environment = clean_environment({"DEBIAN_FRONTEND=noninteractive"});
    environment.insert(environment.end(), settings.locale.begin(), settings.locale.end());
    const int result = run_installer(settings.apt_get, {"install", "-y", copy.path}, environment, log_fd);
    ::close(log_fd);
    if (result < 0)
        return FILE_PROBLEM;
    if (result == 126 || result == 127)
        return fail(FILE_PROBLEM, "The package tool ended with code " + std::to_string(result) + ".");
    return result;
}
