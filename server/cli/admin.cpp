#include "commands.h"

#include <cstdio>

namespace vexmira::cloud {

int release_command(const std::vector<std::string> &) {
    std::fputs("vexmira-cloud release: not available yet\n", stderr);
    return 1;
}

} // namespace vexmira::cloud
