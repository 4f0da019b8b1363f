// vexmira-cloud: the self-hosted Vexmira Cloud server. The commands are thin: each parses its
// options and calls the layers below.

#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Goes to stdout when help is asked for, and to stderr when the command is missing.
const char *USAGE = R"(Usage: vexmira-cloud COMMAND [options]

Commands:
  serve    run the server (see 'vexmira-cloud serve --help')
  user     add, list and change accounts (see 'vexmira-cloud user --help')
  release  publish a version for the updater (see 'vexmira-cloud release --help')
  backup   copy the database and files to a folder (see 'vexmira-cloud backup --help')

Every command takes --data DIR (or the environment variable VEXMIRA_CLOUD_DATA): the folder that
holds the database, the stored files and the signing key.
)";

} // namespace

// The value returned by the chosen command becomes the exit status; a missing or unknown command
// gives 2.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // args.empty() has to be tested first, since args[0] does not exist without arguments.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(USAGE, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    // The command's name is removed so that the command sees its own options only: "serve --help"
    // passes on just "--help".
    args.erase(args.begin());
    if (command == "serve")
        return vexmira::cloud::serve_command(args);
    if (command == "user")
        return vexmira::cloud::user_command(args);
    if (command == "release")
        return vexmira::cloud::release_command(args);
    if (command == "backup")
        return vexmira::cloud::backup_command(args);
    // Reached only when no name above matched, as each match returns.
    std::fprintf(stderr, "vexmira-cloud: unknown command \"%s\" (try --help)\n", command.c_str());
    return 2;
}
