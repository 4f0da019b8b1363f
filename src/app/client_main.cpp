// The `vexmira` executable: the hand-off client. It links no Qt: help, version and usage errors are
// answered here, and a command word is handed to this user's running instance with a few system calls.
// Only when no instance answers is the program itself loaded, as a module, and run in this process.
#include "launch/channel.h"
#include "launch/command_line.h"
#include "launch/module_path.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>

namespace {

constexpr const char *GUI_MODULE = "vexmira-gui.so";

} // namespace

int main(int argc, char **argv) {
    using namespace vexmira;

    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.action == CommandLine::Action::Exit)
        return answer(cl);
    // A running instance takes the word; starting one is the program's own work, with its start lock
    // and its messages when no address can be had.
    const std::string address = launch::channel_address(launch::server_name());
    if (!address.empty() && launch::hand_over(address, cl.command.empty() ? "ping" : cl.command))
        return 0;

    const std::string path = launch::module_path(GUI_MODULE);
    void *module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!module) {
        std::fprintf(stderr, "vexmira: cannot load the program's module %s: %s\n",
                     path.empty() ? GUI_MODULE : path.c_str(),
                     path.empty() ? "it is not beside the executable nor in the module folder" : ::dlerror());
        return 1;
    }
    using Main = int (*)(int, char **);
    const auto gui_main = reinterpret_cast<Main>(::dlsym(module, "vexmira_gui_main"));
    if (!gui_main) {
        std::fprintf(stderr, "vexmira: %s is not the program's module: %s\n", path.c_str(), ::dlerror());
        return 1;
    }
    return gui_main(argc, argv);
}
