#pragma once

#include <string>

namespace vexmira::launch {

// The folder of the running program's executable, its links resolved; empty when it cannot be read.
std::string executable_folder();

// Where one of the program's modules (parts loaded when first needed) is: beside the executable (the
// build tree, the package), else in the module folder of an installation, which is found relative to
// the executable too. Never a place the environment or the working folder chooses. Empty when the
// module is in neither.
std::string module_path(const std::string &file_name);

} // namespace vexmira::launch
