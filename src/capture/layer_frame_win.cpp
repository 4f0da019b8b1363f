#include "capture/layer_frame.h"

namespace vexmira {

// Windows has no layer shell.
struct LayerFrame::Parts {};

LayerFrame::LayerFrame(std::unique_ptr<Parts> parts_) : parts(std::move(parts_)) {}

LayerFrame::~LayerFrame() = default;

std::unique_ptr<LayerFrame> LayerFrame::show(QScreen *, const QRect &, const QColor &, int) {
    return nullptr;
}

} // namespace vexmira
