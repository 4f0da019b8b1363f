#pragma once

class QProcess;

namespace vexmira {

// Makes `proc` start without a console window of its own (Windows); nothing elsewhere.
void run_without_console(QProcess &proc);

// Ends `proc`, which has not finished within its grace period, in the way that reaches a console
// program on this platform: a termination request on POSIX (FFmpeg still finishes its file), at once on
// Windows, where a console program never sees the close message a termination request sends.
void end_unanswered(QProcess &proc);

} // namespace vexmira
