#pragma once

#include <QString>

#include <optional>

namespace vexmira {

// How long each nvidia-settings call may take, in milliseconds.
inline constexpr int NVIDIA_TIMEOUT_MS = 5000;

// Queries (`value` absent) or sets NVIDIA's AllowFlipping through `nvidia-settings`. A query answers the
// first line of the program's output ("1" when flipping is on); everything else, and every failure
// (no program, error status, time-out), gives absent. Blocks for at most `timeout_ms`.
std::optional<QString> nvidia_flipping(std::optional<int> value = std::nullopt,
                                       int timeout_ms = NVIDIA_TIMEOUT_MS);

} // namespace vexmira
