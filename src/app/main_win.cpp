// The `vexmira` executable on Windows: the program and its hand-off in one file, since Windows has no
// dynamic loader cost of the kind a separate client saves on Linux.
#include "app/gui_main.h"

int main(int argc, char **argv) {
    return vexmira_gui_main(argc, argv);
}
