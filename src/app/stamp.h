#pragma once

#include <QString>

namespace vexmira {

// Local time now as "%Y-%m-%d_%H-%M-%S", used in the names of uploads and recordings.
QString stamp();

} // namespace vexmira
