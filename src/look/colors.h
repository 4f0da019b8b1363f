#pragma once

#include <QColor>

namespace vexmira {

// Colours shared across the program.
inline const QColor ACCENT{0x29, 0xb6, 0xf6};     // selection outlines
inline const QColor RECORD_RED{0xe5, 0x39, 0x35}; // recording frame and icon, default annotation colour

} // namespace vexmira
