#pragma once

// The whole program past the hand-off: reads the command line, hands the word to a running instance
// when one answers (again, since another start may have become the instance meanwhile), else becomes
// the instance with its tray icon. Returns the process's exit status.
extern "C" int vexmira_gui_main(int argc, char **argv);
