#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>
#include <vector>

namespace vexmira {

// Sizes of the exported PNG icon theme.
inline const std::vector<int> SIZES = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// Sizes held by the icon set that `make_icon` returns.
inline const std::vector<int> ICON_SET_SIZES = {16, 22, 24, 32, 48, 64, 128};
// Sizes held by the Windows icon file.
inline const std::vector<int> ICO_SIZES = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// The magnifying glass on a transparent square of `size` pixels; `lens` fills the glass instead of
// the translucent light blue.
QPixmap draw_magnifier(int size, std::optional<QColor> lens = std::nullopt);

QIcon make_icon(std::optional<QColor> lens = std::nullopt);

// Writes <root>/<n>x<n>/apps/vexmira.png for every size of SIZES. Returns an empty string on success,
// else the message to print ("failed to write <folder>/vexmira.png").
QString export_theme(const QString &root);

// Writes a Windows icon file holding the glass at every size of ICO_SIZES. Empty on success, else the
// writer's error.
QString export_ico(const QString &path);

} // namespace vexmira
