#pragma once

#include <string>
#include <vector>

namespace vexmira::cloud {

// Each returns the exit status: 0 success, 2 a usage error (one line on standard error), 1 any
// other failure with a clear message.
int serve_command(const std::vector<std::string> &args);
int user_command(const std::vector<std::string> &args);
int release_command(const std::vector<std::string> &args);
int backup_command(const std::vector<std::string> &args);

} // namespace vexmira::cloud
