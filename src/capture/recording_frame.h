#pragma once

#include "look/colors.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRect>
#include <array>
#include <memory>

class QWidget;

namespace vexmira {

class LayerFrame;

// The four bars (top, bottom, left, right) of thickness `t` that touch `r` from outside without
// covering any of its pixels.
std::array<QRect, 4> frame_bars(const QRect &r, int t);

// The thin frame around a region being recorded. Its bars sit just outside the region, so they never
// show in the video; they let clicks through and never take the keyboard. Where windows cannot be
// placed (Wayland) the bars are drawn by the compositor's layer shell where it has one, else on one
// transparent window over the region's screen that takes no pointer input.
class RecordingFrame {
public:
    // Shows the frame around `r` (logical global coordinates) at once.
    explicit RecordingFrame(const QRect &r, const QColor &color = RECORD_RED, int t = 3);
    ~RecordingFrame();
    RecordingFrame(const RecordingFrame &) = delete;
    RecordingFrame &operator=(const RecordingFrame &) = delete;

    // Removes the bars.
    void close();

    // The bar windows, or the one outline window (empty after `close`, and for a layer-shell frame).
    const QList<QPointer<QWidget>> &parts() const { return bars; }
    // True while the frame is drawn by the compositor's layer shell.
    bool on_layer_shell() const { return layer != nullptr; }

private:
    QList<QPointer<QWidget>> bars;
    std::unique_ptr<LayerFrame> layer;
};

} // namespace vexmira
