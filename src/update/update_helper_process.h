#pragma once

// The processes of the root update helper: its own state, made known whatever its caller left, and the
// programs it starts (dpkg's tools and apt-get), each in a clean process of its own.

#include <string>
#include <vector>

#include <sys/types.h>

namespace vexmira::helper {

// Every signal back to its default action and none blocked (a caller that blocked or ignored signals,
// SIGCHLD among them, changes nothing), except SIGPIPE, which is ignored so that a caller that closed
// its pipes costs a failed write instead of the helper; resource limits that could cut an install
// short (file size, CPU time, memory, processes, open files) raised to their hard limits or beyond.
void reset_process_state();

// Why the limits that reset_process_state could not raise would cut an install short (a file size or
// CPU time limit that the caller fixed as its hard limit); empty when none would.
std::string limits_problem();

// Whether `value` may go on to a child as LANG or LC_ALL: 1 to 64 of [A-Za-z0-9_.@-].
bool plain_locale(const std::string &value);

// The environment every program of the helper starts with: PATH and the given entries.
std::vector<std::string> clean_environment(const std::vector<std::string> &extra = {});

// Runs `program` (an absolute path) with `arguments` in a clean process (see run_installer) and gives
// its exit code (-1 when it could not be run or did not end normally), with its standard output, at
// most 64 KiB, in `output`. Its error output is dropped.
int run_tool(const std::string &program, const std::vector<std::string> &arguments, std::string &output);

// Runs the package tool as the install step: in a new session, in "/", with umask 022, every signal at
// its default and none blocked, standard input from /dev/null, `environment` and nothing else, standard
// output and error appended to `log_fd` (so a caller that goes cannot stop it through its pipes). Gives
// its exit code, or -1 with the reason on standard error. Its last lines go to standard error when it
// has ended.
int run_installer(const std::string &program, const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment, int log_fd);

// Opens the install log for appending: created 0640 when missing, never through a link, and only a
// plain file of this user, which is made 0640. -1 with the reason on standard error otherwise.
int open_log(const std::string &path);

} // namespace vexmira::helper
