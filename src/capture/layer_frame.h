#pragma once

#include <QColor>
#include <QRect>
#include <memory>

class QScreen;

namespace vexmira {

// The recording frame drawn by the compositor's layer shell (wlroots compositors such as sway): a
// surface of its own Wayland connection, placed above every window on the region's screen, that
// takes no pointer input and never the keyboard. A toplevel window cannot promise either there: a
// floating window takes every click inside its box, whatever its input region, and the keyboard
// when it opens.
class LayerFrame {
public:
    // The frame of bars `t` thick around `r` (logical global coordinates) on `screen`, shown before
    // this returns; null where the session has no layer shell or the frame could not be made.
    static std::unique_ptr<LayerFrame> show(QScreen *screen, const QRect &r, const QColor &color, int t);
    ~LayerFrame();
    LayerFrame(const LayerFrame &) = delete;
    LayerFrame &operator=(const LayerFrame &) = delete;

    struct Parts;

private:
    explicit LayerFrame(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts;
};

} // namespace vexmira
