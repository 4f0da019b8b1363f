#include "commands.h"

#include <cstdio>

namespace vexmira::cloud {

int user_command(const std::vector<std::string> &) {
    std::fputs("vexmira-cloud user: not available yet\n", stderr);
    return 1;
}
int release_command(const std::vector<std::string> &) {
    std::fputs("vexmira-cloud release: not available yet\n", stderr);
    return 1;
}
int backup_command(const std::vector<std::string> &) {
    std::fputs("vexmira-cloud backup: not available yet\n", stderr);
    return 1;
}

} // namespace vexmira::cloud
