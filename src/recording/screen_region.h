#pragma once

#include <QRect>
#include <QSize>
#include <QString>

namespace vexmira {

// `size` with width and height rounded down to even numbers (the encoder's frames need both).
QSize even_size(const QSize &size);

// The X11 grab input of the region whose top-left corner is `px`'s: DISPLAY (":0" when unset)
// followed by "+left,top".
QString x11_grab_input(const QRect &px);

} // namespace vexmira
