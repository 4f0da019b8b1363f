/*
 * Turns the program's arguments into a CommandLine value without printing or exiting, so that the
 * caller decides what to do with it. Parsing gathers at most one command word and ends either in
 * Run or in Exit with finished texts and a status. Usage errors and help share the same usage
 * line, and `answer` is the step that writes the texts out.
 */
#include "launch/command_line.h"

#include "core/version.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vexmira {

namespace {

struct Option {
    std::string_view flag;
    std::string_view word;
    std::string_view help;
};

// The four command options form one mutually exclusive group.
constexpr Option COMMANDS[] = {
    {"--shot", "shot", "capture a region and upload it"},
    {"--record", "record", "start (or stop) a region recording"},
    {"--history", "history", "open the History window"},
    {"--quit", "quit", "quit the running instance"},
};

// The width of the option column in the help text.
constexpr std::size_t OPTION_COLUMN = 12;

// Starts from a fresh result, so a command word gathered before the error is not carried along.
CommandLine usage_error(const std::string &message) {
    CommandLine r;
    r.action = CommandLine::Action::Exit;
    r.exit_status = 2;
    r.err = usage_text() + "vexmira: error: " + message + '\n';
    return r;
}

} // namespace

std::string usage_text() {
    return "usage: vexmira [-h] [--shot | --record | --history | --quit] [--version]\n";
}

std::string help_text() {
    std::string t = usage_text();
    t += "\nVexmira " VEXMIRA_VERSION "\n\noptions:\n";
    t += "  -h, --help  show this help message and exit\n";
    for (const Option &o : COMMANDS) {
        std::string flag(o.flag);
        // Pads to the column; the `max` keeps `resize` from cutting a flag longer than it.
        // "--shot" gets six spaces, which lines its help up with the fixed "-h, --help  " row.
        flag.resize(std::max(flag.size(), OPTION_COLUMN), ' ');
        t += "  " + flag + std::string(o.help) + '\n';
    }
    t += "  --version   show program's version number and exit\n";
    return t;
}

CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine r;
    std::string given_flag;
    bool version = false;
    bool help = false;
    std::vector<std::string> unknown;
    // Help and version act as soon as they are met; unrecognised words are reported only at the end.
    // A "--" ends the options: it is itself ignored, and every word after it is not an option.
    bool options_ended = false;
    for (const std::string &arg : args) {
        if (options_ended) {
            unknown.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Leaving the loop here means later words are never examined: `--help --shot --quit`
        // prints help, while `--shot --quit --help` has already returned the conflict error.
        if (arg == "-h" || arg == "--help") {
            help = true;
            break;
        }
        if (arg == "--version") {
            version = true;
            break;
        }
        const Option *match = nullptr;
        for (const Option &o : COMMANDS)
            if (arg == o.flag)
                match = &o;
        if (!match) {
            unknown.push_back(arg);
            continue;
        }
        // Repeating the same flag is accepted; `--shot --quit` gives "argument --quit: not allowed
        // with argument --shot".
        if (!given_flag.empty() && given_flag != match->flag)
            return usage_error("argument " + std::string(match->flag) + ": not allowed with argument " +
                               given_flag);
        given_flag = match->flag;
        r.command = match->word;
    }
    // Tested before the unknown words, so `foo --help` still prints help with status 0.
    if (help) {
        r.action = CommandLine::Action::Exit;
        r.out = help_text();
    } else if (version) {
        r.action = CommandLine::Action::Exit;
        r.out = VEXMIRA_VERSION "\n";
    } else if (!unknown.empty()) {
        std::string words;
        for (std::size_t i = 0; i < unknown.size(); ++i)
            words += (i == 0 ? "" : " ") + unknown[i];
        return usage_error("unrecognized arguments: " + words);
    }
    return r;
}

CommandLine parse_command_line(int argc, char **argv) {
    // Skips the program name; with an `argc` of 0 both ends are `argv` and the list is empty.
    return parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

int answer(const CommandLine &cl) {
    std::fputs(cl.out.c_str(), stdout);
    std::fputs(cl.err.c_str(), stderr);
    return cl.exit_status;
}

} // namespace vexmira
