/*
 * Resolves the executable through the kernel's /proc/self/exe link, then probes two folders
 * derived from it for a readable module.
 */
#include "launch/module_path.h"

#include <climits>

#include <unistd.h>

namespace vexmira::launch {

std::string executable_folder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf));
    // readlink adds no terminating null and cuts a long target silently, so a completely filled
    // buffer counts as a failure.
    if (n <= 0 || std::size_t(n) >= sizeof(buf))
        return {};
    std::string path(buf, std::size_t(n));
    return path.substr(0, path.rfind('/'));
}

std::string module_path(const std::string &file_name) {
    const std::string folder = executable_folder();
    if (folder.empty())
        return {};
    for (const std::string &candidate :
         {folder + '/' + file_name, folder + "/" VEXMIRA_MODULE_RELDIR "/" + file_name})
        if (::access(candidate.c_str(), R_OK) == 0)
            return candidate;
    return {};
}

} // namespace vexmira::launch
