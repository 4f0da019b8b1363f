#pragma once

#include <string>

namespace vexmira::launch {

// The first half of the single-instance channel, in plain system calls: everything a start needs to
// find this user's running instance and hand it a command word, so that a hand-off loads nothing else.

// The login name of the user this process runs for.
std::string login_name();

// The per-user name of the instance's socket: "vexmira-" and the login name.
std::string server_name();

// The socket's full path in a folder that only this user can create files in: the session's runtime
// folder, else an owner-only folder of this user in the shared temporary folder, else one in this
// user's cache. Empty when no such place can be found or made; `problem` then says why.
std::string channel_address(const std::string &name, std::string *problem = nullptr);

// The instance's answer to a command word it takes; an instance that is going away closes the
// connection without it, so the word is not lost with that instance.
inline constexpr char WORD_TAKEN = '+';
// How long a start waits for that answer (an instance may be busy for a moment).
inline constexpr int WORD_ANSWER_MS = 10000;

// Connects to the instance listening at `address` and hands it one command word. True when an instance
// accepted the connection and answered that it took the word.
bool hand_over(const std::string &address, const std::string &word, int timeout_ms = 300);

} // namespace vexmira::launch
