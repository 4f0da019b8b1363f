#pragma once

class QProcess;

namespace vexmira {

// Makes `proc` start without a console window of its own (Windows); nothing elsewhere.
void run_without_console(QProcess &proc);

} // namespace vexmira
