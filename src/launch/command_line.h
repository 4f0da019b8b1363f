#pragma once

#include <string>
#include <vector>

namespace vexmira {

// What the command line asks for. Read before anything else is loaded, so help, version and usage
// errors need neither a display nor the GUI libraries.
struct CommandLine {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int exit_status = 0; // when action is Exit
    std::string out;     // text for standard output
    std::string err;     // text for standard error
    std::string command; // "shot", "record", "history", "quit" or empty
};

CommandLine parse_command_line(const std::vector<std::string> &args);
// The same, for a process's own arguments (argv[1] on).
CommandLine parse_command_line(int argc, char **argv);

// Writes an Exit answer's texts to standard output and standard error; its exit status.
int answer(const CommandLine &cl);

// The usage line and the full help text.
std::string usage_text();
std::string help_text();

} // namespace vexmira
