// `vexmira-cloud user ...`, `release add` and `backup`: the administrator's commands.

#include "commands.h"
#include "data_folder.h"

#include "services/services.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <qrencode.h>
#include <termios.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

// A usage error: the command's exit status is 2.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Keep this in step with the table of shapes and the list of options in user(), which decide what
// is accepted.
const char *USER_HELP = R"(Usage: vexmira-cloud user COMMAND [--data DIR]
  add NAME [--password-file F] [--plan PLAN] [--quota BYTES]
                               make an account (the password is read twice from the terminal
                               unless F holds it; plan Free unless given)
  list                         the accounts, their plans, storage and sessions
  remove NAME                  remove an account with everything it stored
  passwd NAME [--password-file F]
                               set a new password (ends the account's sessions)
  plan NAME PLAN [--quota BYTES]
                               change the plan and, when given, the storage quota
  totp NAME                    turn on the six-digit second step: prints the otpauth:// address and
                               its QR code for an authenticator app
  sessions NAME [--revoke ID|all]
                               the account's signed-in devices, or end one or all of them
)";

// Loads the whole file into memory. Binary mode leaves the bytes as they are, which packages and
// raw key seeds depend on.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts at the first CR or LF, so a password file holding "secret" and a Windows line end gives
// "secret". A file that starts with a line break gives an empty string, which new_password refuses
// as too short.
std::string first_line(const std::string &text) {
    const auto end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// A line typed on the terminal without echo.
std::string ask_hidden(const char *prompt) {
    // Opening the terminal itself keeps the prompt working when standard input or output is
    // redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("no terminal to read the password from (use --password-file)");
    termios old{};
    // If the settings can't be read, they are neither changed here nor restored below, since old
    // would then hold only zeros.
    const bool tty = ::tcgetattr(fd, &old) == 0;
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also drops input typed before the prompt, so stray keys do not end up in the
    // password.
    if (tty)
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd, prompt, std::strlen(prompt));
    std::string line;
    char c;
    // Reading stops at the newline, at the end of input or on an error; what was read so far is
    // then used.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    // Echo must come back before the function returns, or the shell would be left without visible
    // typing. The line break is written by hand because the user's Enter was not echoed.
    if (tty)
        ::tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return first_line(line);
}

// Takes the password from the file if one is named, otherwise asks twice and compares. The length
// rule stands after both branches, so it holds for either source.
std::string new_password(const std::string &file) {
    std::string password;
    if (!file.empty()) {
        password = first_line(read_file(file));
    } else {
        password = ask_hidden("New password: ");
        if (ask_hidden("The same password again: ") != password)
            throw std::runtime_error("the two passwords differ");
    }
    if (password.size() < 8)
        throw std::runtime_error("a password needs at least 8 characters");
    return password;
}

// The whole text must be a number: for "10k" the parse stops at the k, so *end is not the
// terminator and the text is refused. The minus test is needed because strtoull accepts "-1" and
// wraps it to a huge value.
std::uint64_t parse_bytes(const std::string &text) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || text[0] == '-')
        throw Usage("\"" + text + "\" is not a number of bytes");
    return v;
}

// Splits the arguments into positional ones and options with values (the flags listed take none).
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};
// Each option accepted here takes the next argument as its value, whatever that looks like:
// "--plan --quota" sets the plan to "--quota". Options and names may be mixed, so "add ann --quota
// 5" and "add --quota 5 ann" give the same result. A repeated option keeps its last value.
Args split(const std::vector<std::string> &args, const std::vector<std::string> &with_value) {
    Args out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a.rfind("--", 0) == 0) {
            if (std::find(with_value.begin(), with_value.end(), a) == with_value.end())
                throw Usage("unknown option \"" + a + "\"");
            if (i + 1 >= args.size())
                throw Usage(a + " needs a value");
            out.options[a] = args[++i];
        } else {
            out.positional.push_back(a);
        }
    }
    return out;
}

// An option that was not given and one given with an empty value look the same to the callers.
std::string option(const Args &a, const char *name) {
    const auto it = a.options.find(name);
    return it == a.options.end() ? std::string() : it->second;
}

// A missing folder is a usage error and ends with status 2. The returned DataFolder owns what the
// commands work on, so they keep it in a local for their whole run.
DataFolder open_for(const Args &a) {
    const std::string dir = data_dir_option(option(a, "--data"));
    if (dir.empty())
        throw Usage("needs --data DIR (or VEXMIRA_CLOUD_DATA)");
    return open_data_folder(dir);
}

// Turns an unknown name into a plain runtime error, so the command ends with status 1, not with
// the 2 of a usage error.
AccountRow existing(Database &db, const std::string &name) {
    const std::optional<AccountRow> a = db.account_named(name);
    if (!a)
        throw std::runtime_error("there is no account \"" + name + "\"");
    return *a;
}

// Percent-encodes each byte outside the unreserved set: "Cloud:ann" becomes "Cloud%3Aann". The
// loop variable is unsigned so that bytes above 127 shift to an index from 0 to 15 instead of a
// negative one.
std::string url_encode(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(char(c));
        else
            out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// The QR code of `text` drawn with half blocks, two rows of modules a line, with a quiet zone.
std::string terminal_qr(const std::string &text) {
    // Version 0 lets the library choose the size that fits the text. If encoding fails the result
    // is an empty string, and the caller still prints the address.
    QRcode *qr = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!qr)
        return {};
    const int n = qr->width, quiet = 2;
    // Coordinates outside the code count as light, which produces the quiet zone without drawing
    // it separately. The lowest bit of a module's byte holds its colour.
    const auto dark = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < n && y < n && (qr->data[y * n + x] & 1);
    };
    std::string out;
    // For a code 29 modules wide, y runs from -2 to 30 in steps of two, which gives 17 lines. The
    // lower half of the last line lies at 31, outside the code, and is drawn light.
    for (int y = -quiet; y < n + quiet; y += 2) {
        for (int x = -quiet; x < n + quiet; ++x) {
            const bool top = dark(x, y), bottom = dark(x, y + 1);
            // Light modules are drawn, dark ones left blank: readable on a dark terminal background.
            out += !top && !bottom ? "\u2588" : !top ? "\u2580" : !bottom ? "\u2584" : " ";
        }
        out += "\n";
    }
    QRcode_free(qr);
    return out;
}

// Checks the subcommand and its number of names before the data folder is opened, so a mistyped
// command touches nothing. No arguments at all prints the help to stderr with status 2; an
// explicit --help prints it to stdout with status 0.
int user(const std::vector<std::string> &all) {
    if (all.empty() || all[0] == "--help") {
        std::fputs(USER_HELP, all.empty() ? stderr : stdout);
        return all.empty() ? 2 : 0;
    }
    const std::string sub = all[0];
    const Args a = split({all.begin() + 1, all.end()}, {"--data", "--password-file", "--plan", "--quota", "--revoke"});
    const auto need = [&](std::size_t n, const char *what) {
        if (a.positional.size() != n)
            throw Usage(std::string("user ") + sub + " takes " + what);
    };
    // Each subcommand with the number of names it takes. The chain below ends in a plain else that
    // handles sessions, so a new entry here needs its own branch before that else or it would run
    // as sessions.
    static const std::map<std::string, std::pair<std::size_t, const char *>> shapes = {
        {"add", {1, "NAME"}},    {"list", {0, "no names"}}, {"remove", {1, "NAME"}}, {"passwd", {1, "NAME"}},
        {"plan", {2, "NAME PLAN"}}, {"totp", {1, "NAME"}},   {"sessions", {1, "NAME"}}};
    const auto shape = shapes.find(sub);
    if (shape == shapes.end())
        throw Usage("unknown user command \"" + sub + "\" (try user --help)");
    need(shape->second.first, shape->second.second);
    // Declared before services, which is built on its database and blobs, so it is destroyed after
    // it.
    DataFolder data = open_for(a);
    Settings settings;
    settings.signing_key = data.secret;
    Services services(*data.db, *data.blobs, settings);
    Database &db = *data.db;

    if (sub == "add") {
        need(1, "NAME");
        const std::string plan = option(a, "--plan").empty() ? "Free" : option(a, "--plan");
        const std::uint64_t quota = option(a, "--quota").empty() ? settings.default_quota : parse_bytes(option(a, "--quota"));
        // Tested before new_password runs, so nobody types a password twice for a name that is
        // already taken.
        if (db.account_named(a.positional[0]))
            throw std::runtime_error("the account \"" + a.positional[0] + "\" exists already");
        services.accounts.add(a.positional[0], new_password(option(a, "--password-file")), plan, quota);
        std::printf("Account \"%s\" made (plan %s).\n", a.positional[0].c_str(), plan.c_str());
    } else if (sub == "list") {
        need(0, "no names");
        std::printf("%-24s %-8s %14s %14s %5s %8s\n", "NAME", "PLAN", "USED", "QUOTA", "CODE", "SESSIONS");
        for (const AccountRow &r : db.accounts())
            std::printf("%-24s %-8s %14llu %14llu %5s %8zu\n", r.name.c_str(), r.plan.c_str(),
                        static_cast<unsigned long long>(db.used_bytes(r.id)),
                        static_cast<unsigned long long>(r.quota_bytes), r.totp_secret.empty() ? "off" : "on",
                        db.sessions(r.id).size());
    } else if (sub == "remove") {
        need(1, "NAME");
        db.remove_account(existing(db, a.positional[0]).id);
        services.objects.sweep();
        std::printf("Account \"%s\" removed with its files.\n", a.positional[0].c_str());
    } else if (sub == "passwd") {
        need(1, "NAME");
        // The account is looked up before the password is asked for, so an unknown name fails at
        // once.
        const AccountRow r = existing(db, a.positional[0]);
        services.accounts.set_password(r, new_password(option(a, "--password-file")));
        // Id 0 stands for all sessions of the account, as with "--revoke all" below. Devices
        // signed in with the old password have to sign in again.
        db.revoke_sessions(r.id, 0);
        std::printf("Password of \"%s\" changed; its sessions ended.\n", r.name.c_str());
    } else if (sub == "plan") {
        need(2, "NAME PLAN");
        const AccountRow r = existing(db, a.positional[0]);
        // Without --quota the account keeps its present quota; a change of plan does not adjust
        // it.
        const std::uint64_t quota = option(a, "--quota").empty() ? r.quota_bytes : parse_bytes(option(a, "--quota"));
        db.set_plan(r.id, a.positional[1], quota);
        std::printf("\"%s\" now has plan %s and a quota of %llu bytes.\n", r.name.c_str(), a.positional[1].c_str(),
                    static_cast<unsigned long long>(quota));
    } else if (sub == "totp") {
        need(1, "NAME");
        const AccountRow r = existing(db, a.positional[0]);
        // 20 bytes are 160 bits, the output length of the SHA-1 named in the address, and make
        // exactly 32 base32 characters. The raw bytes are stored and only the address holds the
        // encoded form. Each run draws a new secret, so an app set up from an earlier run has to
        // be set up again.
        const std::string secret = random_bytes(20);
        db.set_totp_secret(r.id, secret);
        const std::string address = "otpauth://totp/" + url_encode("Vexmira Cloud:" + r.name) +
                                    "?secret=" + base32_encode(secret) + "&issuer=" + url_encode("Vexmira Cloud") +
                                    "&algorithm=SHA1&digits=6&period=30";
        std::printf("Sign-in of \"%s\" now asks for a six-digit code. Add this to an authenticator app:\n\n%s\n\n%s",
                    r.name.c_str(), address.c_str(), terminal_qr(address).c_str());
    } else {
        need(1, "NAME");
        const AccountRow r = existing(db, a.positional[0]);
        const std::string revoke = option(a, "--revoke");
        if (!revoke.empty()) {
            const std::int64_t id = revoke == "all" ? 0 : std::int64_t(parse_bytes(revoke));
            const int n = db.revoke_sessions(r.id, id);
            // Ending nothing is an error only when one session was named. With "all", an account
            // without sessions reports 0 sessions ended.
            if (n == 0 && id != 0)
                throw std::runtime_error("\"" + r.name + "\" has no session " + revoke);
            std::printf("%d session%s ended.\n", n, n == 1 ? "" : "s");
        } else {
            std::printf("%-6s %-21s %-21s %-21s %s\n", "ID", "SIGNED IN", "LAST USED", "EXPIRES", "DEVICE");
            for (const SessionRow &s : db.sessions(r.id))
                std::printf("%-6lld %-21s %-21s %-21s %s\n", static_cast<long long>(s.id), iso_time(s.created_at).c_str(),
                            iso_time(s.last_used_at).c_str(), iso_time(s.expires_at).c_str(), s.device.c_str());
        }
    }
    return 0;
}

// An Ed25519 key file: a PEM private key (openssl genpkey -algorithm ed25519) or its 32-byte seed.
std::string signing_seed(const std::string &path) {
    const std::string text = read_file(path);
    // A file of exactly 32 bytes is taken as the raw seed; a PEM key with its header and footer
    // lines is longer, so the two can't be confused.
    if (text.size() == 32)
        return text;
    BIO *bio = BIO_new_mem_buf(text.data(), int(text.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    // Both OpenSSL free functions accept null, so the cleanup needs no tests and is finished
    // before the error is thrown.
    BIO_free(bio);
    std::string seed(32, '\0');
    // Holds the buffer's size going into the call and the key's length coming out, which is why it
    // is compared with 32 afterwards.
    std::size_t n = seed.size();
    const bool ok = key && EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(seed.data()), &n) == 1 &&
                    n == 32;
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error(path + " is not an Ed25519 private key (PEM) or a 32-byte seed");
    return seed;
}

// Reads the packages, the notes and the key before it opens the data folder, so a wrong path or
// key fails before anything is published.
int release(const std::vector<std::string> &all) {
    if (all.empty() || all[0] != "add")
        throw Usage("usage: release add PACKAGE... --version V --notes FILE [--sign KEYFILE] [--data DIR]");
    const Args a = split({all.begin() + 1, all.end()}, {"--data", "--version", "--notes", "--sign"});
    if (a.positional.empty() || option(a, "--version").empty() || option(a, "--notes").empty())
        throw Usage("release add needs PACKAGE, --version V and --notes FILE");
    std::map<std::string, std::string> packages;
    for (const std::string &p : a.positional) {
        // Packages are keyed by their bare file name: "/tmp/a.deb" becomes "a.deb", and a path
        // without a slash is used whole.
        const std::string name = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
        if (!name.ends_with(".deb") && !name.ends_with(".exe"))
            throw Usage("a package is a .deb (Linux) or .exe (Windows) file: " + p);
        packages[name] = read_file(p);
    }
    const std::string notes = read_file(option(a, "--notes"));
    const std::string seed = option(a, "--sign").empty() ? std::string() : signing_seed(option(a, "--sign"));
    DataFolder data = open_for(a);
    Settings settings;
    const std::optional<std::string> site = data.db->value("site");
    settings.site = site ? *site : "";
    Services services(*data.db, *data.blobs, settings);
    const auto record = services.releases.publish(option(a, "--version"), notes, packages, seed);
    services.objects.sweep();
    std::printf("%s\n", record.dump(2).c_str());
    return 0;
}

// A hard link costs no space, but it fails when the target lies on another file system, for
// example; the bytes are then copied.
void copy_file(const std::string &from, const std::string &to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return; // blobs never change: a hard link is a copy
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out)
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

int backup(const std::vector<std::string> &all) {
    const Args a = split(all, {"--data"});
    if (a.positional.size() != 1)
        throw Usage("usage: backup DEST [--data DIR]");
    const std::string dest = a.positional[0];
    DataFolder data = open_for(a);
    // mkdir fails on a folder that exists, so a backup is never mixed with an older one. Only the
    // owner may enter, since the folder will hold the secret.
    if (::mkdir(dest.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make the backup folder " + dest + ": " + std::strerror(errno) +
                                 " (give a folder that does not exist yet)");
    // The database first (SQLite's online backup: a consistent copy while the server runs), then
    // the files its rows name; stored files never change, only go.
    data.db->backup(dest + "/vexmira-cloud.db");
    copy_file(data.dir + "/secret", dest + "/secret");
    ::chmod((dest + "/secret").c_str(), 0600);
    // Gives the paths inside the backup, so the copies are laid out as FolderBlobs itself expects
    // to find them.
    FolderBlobs copy(dest);
    int copied = 0, missing = 0;
    // The list of files comes from the copied database, not from the live one, so it matches the
    // rows that a restore would see even if uploads go on meanwhile.
    SqliteDatabase snapshot(dest + "/vexmira-cloud.db");
    for (const std::string &sha : snapshot.referenced_blobs()) {
        // The running server can delete a file after the snapshot was taken. Such a file is
        // counted and skipped, and does not stop the backup.
        if (!data.blobs->exists(sha)) {
            ++missing;
            continue;
        }
        ::mkdir((dest + "/blobs/" + sha.substr(0, 2)).c_str(), 0700);
        copy_file(data.blobs->path(sha), copy.path(sha));
        ++copied;
    }
    std::printf("Backed up the database and %d file%s to %s.\n", copied, copied == 1 ? "" : "s", dest.c_str());
    // Missing files are only reported on stderr; the status stays 0.
    if (missing)
        std::fprintf(stderr, "vexmira-cloud backup: %d file%s went while the backup ran (deleted meanwhile)\n", missing,
                     missing == 1 ? "" : "s");
    return 0;
}

// Turns exceptions into a message on stderr and an exit status. The Usage handler must come first:
// Usage derives from std::runtime_error, so the handler for std::exception would also catch it and
// return 1 instead of 2.
int run(const char *name, int (*command)(const std::vector<std::string> &), const std::vector<std::string> &args) {
    try {
        return command(args);
    } catch (const Usage &e) {
        std::fprintf(stderr, "vexmira-cloud %s: %s\n", name, e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexmira-cloud %s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace

// The three public commands differ only in the name and function they pass to run, so errors are
// reported the same way for all of them.
int user_command(const std::vector<std::string> &args) {
    return run("user", user, args);
}
int release_command(const std::vector<std::string> &args) {
    return run("release", release, args);
}
int backup_command(const std::vector<std::string> &args) {
    return run("backup", backup, args);
}

} // namespace vexmira::cloud
