// `vexmira-cloud user ...` and `vexmira-cloud backup`: the commands that change a data folder from
// the server's own computer, beside a running server (SQLite's write-ahead log lets both work).

#include "commands.h"
#include "data_folder.h"

#include "services/accounts.h"
#include "services/crypto.h"
#include "services/settings.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

namespace fs = std::filesystem;

// Kept in step by hand with the list of commands and the list of option names in user_main: a
// command or option added there is not shown here by itself.
const char *USER_HELP = R"(Usage: vexmira-cloud user COMMAND [NAME] [options] --data DIR

Commands:
  add NAME [--password-file F] [--plan PLAN]   make an account (the password is read twice from the
                                               terminal unless F holds it; plan "Free" by default)
  list                                         every account with its plan, quota and storage
  remove NAME                                  remove an account with its files and sessions
  passwd NAME [--password-file F]              set a new password
  plan NAME PLAN [--quota BYTES]               change the plan (and the storage quota)
  totp NAME                                    turn on the six-digit second step: prints the
                                               otpauth:// address and its QR code
  sessions NAME [--revoke ID|all]              the signed-in devices; --revoke signs one or all out

Every command takes --data DIR (or the environment variable VEXMIRA_CLOUD_DATA).
)";

const char *BACKUP_HELP = R"(Usage: vexmira-cloud backup DEST --data DIR

Copies the data folder to the folder DEST (made when missing, and empty): the database with SQLite's
online backup, so a running server keeps serving, then every stored file and the signing key.
)";

// A mistake in the command line itself, as opposed to work that failed. It derives from
// runtime_error, so guarded has to catch it first to give exit code 2 instead of 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Positional words and --options (each option takes one value) of a command line.
struct Words {
    // In the order typed, without the command word: for "plan anna Pro" user_main passes on only
    // "anna" and "Pro".
    std::vector<std::string> positional;
    // Keyed by the name with its dashes, such as "--data". An option given twice keeps the last
    // value.
    std::map<std::string, std::string> options;
};

// Sorts the words in one pass. "anna --plan Pro" gives positional {"anna"} and options {"--plan":
// "Pro"}. Options may stand before, between or after the positional words, and a name missing from
// `known` is refused instead of being taken as a positional word.
Words split(const std::vector<std::string> &args, const std::vector<std::string> &known) {
    Words w;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a.rfind("--", 0) == 0) {
            if (std::find(known.begin(), known.end(), a) == known.end())
                throw UsageError("unknown option " + a);
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            // The word after an option is taken as it is, even when it starts with dashes; ++i
            // steps over it so that it is not read again as a word of its own.
            w.options[a] = args[++i];
        } else {
            w.positional.push_back(a);
        }
    }
    return w;
}

// An option left out and one given as an empty text both come back empty. Where the difference
// matters, as for --quota, the caller looks in w.options itself.
std::string option(const Words &w, const std::string &name) {
    const auto it = w.options.find(name);
    return it == w.options.end() ? std::string() : it->second;
}

std::string data_dir_of(const Words &w) {
    const std::string dir = data_dir_option(option(w, "--data"));
    if (dir.empty())
        throw UsageError("no data folder: give --data DIR or set VEXMIRA_CLOUD_DATA");
    return dir;
}

// Talks to /dev/tty and not to standard input and output, so the prompt works even when those are
// redirected. The line comes back without its line break; an empty line is returned as an empty
// text, and end of input throws.
std::string read_line_hidden(const char *prompt) {
    std::FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        throw std::runtime_error("no terminal to read the password from: use --password-file");
    std::fputs(prompt, tty);
    // The prompt has no line break, so it could stay in the buffer unseen. A stream open for both
    // directions also needs a flush between writing and reading.
    std::fflush(tty);
    // The settings are kept whole so that they can be put back exactly. When they cannot be read,
    // the echo is left as it is and nothing is restored.
    termios old{};
    const bool terminal = ::tcgetattr(fileno(tty), &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    char buffer[1024];
    const bool got = std::fgets(buffer, sizeof buffer, tty) != nullptr;
    // Restored before the check of `got` below, since a throw with the echo still off would leave
    // the user's shell typing blind.
    if (terminal)
        ::tcsetattr(fileno(tty), TCSAFLUSH, &old);
    // The Enter key was not echoed either, so the cursor is still behind the prompt.
    std::fputs("\n", tty);
    std::fclose(tty);
    if (!got)
        throw std::runtime_error("no password was typed");
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The password of --password-file (its first line), or typed twice at the terminal.
std::string new_password(const Words &w) {
    std::string password;
    const std::string file = option(w, "--password-file");
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read the password file " + file + ": " + std::strerror(errno));
        // A result of getline is not checked: an empty file leaves the password empty, and the
        // length check below refuses it. The file is read in binary, so a "\r" from a Windows line
        // end is taken off by hand.
        std::getline(in, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    } else {
        password = read_line_hidden("Password: ");
        if (read_line_hidden("Password again: ") != password)
            throw std::runtime_error("the two passwords differ");
    }
    // Applies to both sources. size() counts bytes, not letters.
    if (password.size() < 8)
        throw std::runtime_error("the password is too short (at least 8 characters)");
    return password;
}

// Digits alone are let through because stoull would accept a sign, leading spaces and trailing
// text. The limit of 19 digits keeps it from overflowing: the largest such number,
// 9999999999999999999, is below 2^64 - 1, which is 18446744073709551615.
std::uint64_t quota_of(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        throw UsageError("--quota takes a number of bytes");
    return std::stoull(text);
}

// Turns a missing account into an error with exit code 1, so the commands below can use the row
// without a check. The row is a copy read at this moment.
AccountRow account_of(Database &db, const std::string &name) {
    const std::optional<AccountRow> a = db.account_named(name);
    if (!a)
        throw std::runtime_error("there is no account \"" + name + "\"");
    return *a;
}

// The QR code of `text` drawn with half blocks, two rows of modules per line of text.
void print_qr(const std::string &text) {
    // Version 0 lets the library take the smallest symbol that fits, and the last argument keeps
    // upper and lower case apart. On failure nothing is drawn; the caller has already printed the
    // address as text.
    QRcode *code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return;
    const int n = code->width, margin = 2;
    const auto dark = [&](int x, int y) {
        // The lowest bit of each byte tells whether the module is dark; the other bits hold the
        // library's own marks. Anything outside the symbol counts as light, which makes the margin
        // and also covers the row below an odd last row.
        return x >= 0 && y >= 0 && x < n && y < n && (code->data[y * n + x] & 1);
    };
    // Example: for n = 21, y runs -2, 0, ... 22, which is 13 lines of 25 characters covering the
    // rows -2 to 23.
    for (int y = -margin; y < n + margin; y += 2) {
        std::string line;
        for (int x = -margin; x < n + margin; ++x) {
            const bool top = dark(x, y), bottom = dark(x, y + 1);
            // Light modules are drawn, dark ones left blank: reads on a dark terminal.
            line += !top && !bottom ? "\u2588" : !top ? "\u2580" : !bottom ? "\u2584" : " ";
        }
        std::printf("%s\n", line.c_str());
    }
    QRcode_free(code);
}

// Checks the whole command line first, then opens the data folder, then runs one command. Usage
// mistakes throw UsageError and failures throw other exceptions; guarded turns both into exit
// codes.
int user_main(const std::vector<std::string> &args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        // Help that was asked for goes to standard output with code 0. A bare "user" is a mistake,
        // so the same text goes to standard error with code 2.
        std::fputs(USER_HELP, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string what = args[0];
    const Words w = split({args.begin() + 1, args.end()}, {"--data", "--password-file", "--plan", "--quota", "--revoke"});
    // Checks the number of positional words before it returns the first, so positional[0], and
    // positional[1] for "plan", exist wherever they are used below.
    const auto name_arg = [&w, &what](std::size_t count) {
        if (w.positional.size() != count)
            throw UsageError("user " + what + " takes " + (count == 1 ? "a name" : "a name and a plan"));
        return w.positional[0];
    };
    if (what != "add" && what != "list" && what != "remove" && what != "passwd" && what != "plan" &&
        what != "totp" && what != "sessions")
        throw UsageError("unknown user command \"" + what + "\" (try --help)");
    const std::string dir = data_dir_of(w);
    if (what == "list" && !w.positional.empty())
        throw UsageError("user list takes no name");
    const std::string name = what == "list" ? std::string() : name_arg(what == "plan" ? 2 : 1);
    // Checked before the data folder is made or a password asked for.
    const bool quota_given = w.options.count("--quota") > 0;
    // Tested by presence and not by value, so an empty --quota is refused by quota_of and --quota
    // 0 is a real quota of zero, not a missing one.
    const std::uint64_t quota = quota_given ? quota_of(option(w, "--quota")) : 0;

    DataFolder data = open_data_folder(dir);
    // A reference into `data`, which therefore has to stay alive until the command is done.
    Database &db = *data.db;
    Settings settings;
    Clock clock;
    Accounts accounts(db, settings, clock);

    if (what == "add") {
        if (!valid_account_name(name))
            throw UsageError("\"" + name + "\" cannot be an account name (use 1 to 64 letters, digits, . _ - @)");
        // Asked before new_password, so nobody types a password twice just to learn that the name
        // is taken.
        if (db.account_named(name))
            throw std::runtime_error("the account \"" + name + "\" exists already");
        const std::string password = new_password(w);
        const std::string plan = option(w, "--plan").empty() ? "Free" : option(w, "--plan");
        // Without --quota a new account gets the default from Settings, while "plan" below keeps
        // the quota the account already has.
        accounts.add(name, password, plan, quota_given ? quota : settings.default_quota);
        std::printf("made the account %s (plan %s)\n", name.c_str(), plan.c_str());
    } else if (what == "list") {
        std::printf("%-24s %-10s %14s %14s %s\n", "NAME", "PLAN", "USED BYTES", "QUOTA BYTES", "SECOND STEP");
        // The secret of the second step is not printed, just whether there is one. The casts match
        // %llu whatever type the platform uses for 64-bit numbers.
        for (const AccountRow &a : db.accounts())
            std::printf("%-24s %-10s %14llu %14llu %s\n", a.name.c_str(), a.plan.c_str(),
                        static_cast<unsigned long long>(db.used_bytes(a.id)),
                        static_cast<unsigned long long>(a.quota_bytes), a.totp_secret.empty() ? "no" : "yes");
    } else if (what == "remove") {
        const AccountRow a = account_of(db, name);
        // What belongs to the account goes first and its own row last, because the steps before
        // need a.id. No file is deleted here: just the rows are removed, as the message says.
        for (const ObjectRow &o : db.objects(a.id))
            db.remove_object(o.id);
        db.revoke_sessions(a.id, 0);
        db.remove_account(a.id);
        std::printf("removed the account %s; its files are swept by the running server\n", name.c_str());
    } else if (what == "passwd") {
        const AccountRow a = account_of(db, name);
        // The account is looked up first, so a mistyped name fails before a password is asked for.
        accounts.set_password(a, new_password(w));
        std::printf("set a new password for %s\n", name.c_str());
    } else if (what == "plan") {
        const AccountRow a = account_of(db, name);
        // set_plan writes plan and quota together, so without --quota the present quota is passed
        // back in.
        db.set_plan(a.id, w.positional[1], quota_given ? quota : a.quota_bytes);
        std::printf("%s: plan %s, quota %llu bytes\n", name.c_str(), w.positional[1].c_str(),
                    static_cast<unsigned long long>(quota_given ? quota : a.quota_bytes));
    } else if (what == "totp") {
        const AccountRow a = account_of(db, name);
        // 20 bytes are 160 bits, which base32 writes as exactly 32 characters with no padding
        // needed in the address. Each run makes a new secret in place of the one before, so the
        // authenticator app has to be set up again.
        const std::string secret = random_bytes(20);
        db.set_totp_secret(a.id, secret);
        // The digits and period are spelled out for the app. The name needs no escaping as long as
        // it keeps to the letters, digits and few signs that "add" allows.
        const std::string uri = "otpauth://totp/Vexmira%20Cloud:" + name + "?secret=" + base32_encode(secret) +
                                "&issuer=Vexmira%20Cloud&algorithm=SHA1&digits=6&period=30";
        std::printf("%s now signs in with a six-digit code. Add this to an authenticator app:\n%s\n\n", name.c_str(),
                    uri.c_str());
        print_qr(uri);
    } else if (what == "sessions") {
        const AccountRow a = account_of(db, name);
        const std::string revoke = option(w, "--revoke");
        if (!revoke.empty()) {
            // Zero stands for all sessions of the account, as in "remove" above. That is why a
            // typed 0 is refused below: it would sign out every device instead of one.
            std::int64_t id = 0;
            if (revoke != "all") {
                // 18 digits at most, so stoll cannot overflow: 999999999999999999 is below the
                // signed 64-bit limit of about 9.2 * 10^18.
                if (revoke.find_first_not_of("0123456789") != std::string::npos || revoke.size() > 18)
                    throw UsageError("--revoke takes a session id or \"all\"");
                id = std::stoll(revoke);
                if (id == 0)
                    throw UsageError("--revoke takes a session id or \"all\"");
            }
            const int gone = db.revoke_sessions(a.id, id);
            // An id that matches nothing is an error, but "all" on an account with no sessions is
            // not: it reports 0 sessions.
            if (gone == 0 && id != 0)
                throw std::runtime_error(name + " has no session " + revoke);
            std::printf("signed out %d session%s of %s\n", gone, gone == 1 ? "" : "s", name.c_str());
        }
        // Reached after a revoke too, so the table then shows the sessions that are left.
        std::printf("%-8s %-24s %-21s %-21s %s\n", "ID", "DEVICE", "SIGNED IN", "LAST USED", "EXPIRES");
        for (const SessionRow &s : db.sessions(a.id))
            std::printf("%-8lld %-24s %-21s %-21s %s\n", static_cast<long long>(s.id), s.device.c_str(),
                        iso_time(s.created_at).c_str(), iso_time(s.last_used_at).c_str(),
                        iso_time(s.expires_at).c_str());
    }
    return 0;
}

// Refuses a missing source or a filled destination before it writes anything, then copies the
// database, the stored files and the extras in that order. A failure on the way throws and leaves
// the partial copy in place.
int backup_main(const std::vector<std::string> &args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(BACKUP_HELP, stdout);
        return 0;
    }
    const Words w = split(args, {"--data"});
    if (w.positional.size() != 1)
        throw UsageError("backup takes one destination folder (try --help)");
    const std::string dir = data_dir_of(w);
    const fs::path dest = w.positional[0];
    // Tested before open_data_folder, which may make a folder that is missing: a mistyped path
    // should end in an error, not in a backup of a new empty folder.
    if (!fs::exists(fs::path(dir) / "vexmira-cloud.db"))
        throw std::runtime_error("there is no Vexmira Cloud data folder at " + dir);
    std::error_code ec;
    // When the folder cannot be read, is_empty returns false and sets ec, so an unreadable
    // destination is refused like a filled one.
    if (fs::exists(dest) && !fs::is_empty(dest, ec))
        throw std::runtime_error("the destination " + dest.string() + " is not empty");
    // Makes the destination and its parents as well, and leaves a "blobs" folder even when there
    // are no files to copy.
    fs::create_directories(dest / "blobs");
    // The copy will hold the signing key, so the folder is limited to its owner before anything
    // goes in. A file system without such permissions does not stop the backup: ec is not looked
    // at.
    fs::permissions(dest, fs::perms::owner_all, ec);
    DataFolder data = open_data_folder(dir);
    // The database first: every file a row of this copy names is in the folder already (files are
    // written before their rows), and is copied below.
    data.db->backup((dest / "vexmira-cloud.db").string());
    std::uint64_t files = 0;
    // The iterator gives a folder before what is in it, so the target folder exists by the time
    // its files are copied. A file that arrives after the database copy may be taken along; no row
    // of the copy names it.
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(dir) / "blobs")) {
        // Example: DIR/blobs/ab/cd becomes ab/cd, which is then placed under DEST/blobs.
        const fs::path relative = fs::relative(entry.path(), fs::path(dir) / "blobs");
        if (entry.is_directory())
            fs::create_directories(dest / "blobs" / relative);
        else if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), dest / "blobs" / relative, fs::copy_options::overwrite_existing);
            ++files;
        }
    }
    // Either may be absent and is then skipped. The recursive option takes a folder with its
    // contents and makes no difference for a plain file.
    for (const char *extra : {"secret", "releases"}) {
        const fs::path from = fs::path(dir) / extra;
        if (fs::exists(from))
            fs::copy(from, dest / extra, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::printf("backed up %s to %s (the database and %llu files)\n", dir.c_str(), dest.string().c_str(),
                static_cast<unsigned long long>(files));
    return 0;
}

// The one place where exceptions become exit codes: 2 for a wrong command line, 1 for a failure,
// file system errors included. `command` is just the prefix of the message.
int guarded(const char *command, int (*run)(const std::vector<std::string> &), const std::vector<std::string> &args) {
    try {
        return run(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "vexmira-cloud %s: %s\n", command, e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexmira-cloud %s: %s\n", command, e.what());
        return 1;
    }
}

} // namespace

int user_command(const std::vector<std::string> &args) {
    return guarded("user", user_main, args);
}

int backup_command(const std::vector<std::string> &args) {
    return guarded("backup", backup_main, args);
}

} // namespace vexmira::cloud
