#pragma once

#include "look/colors.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

class QPainter;

namespace vexmira {

// Colours of the editor.
inline const QColor RED = RECORD_RED;         // default shape colour and the number badges
inline const QColor YELLOW{0xff, 0xd5, 0x4f}; // default text colour

// Geometry of the drawings.
constexpr int ARROW_PEN_WIDTH = 5;
constexpr int SHAPE_PEN_WIDTH = 4;
constexpr int ARROW_HEAD_LENGTH = 18;
constexpr double ARROW_HEAD_WIDTH_RATIO = 0.55;
constexpr int BLUR_BLOCK = 14;
constexpr int BADGE_SIZE = 32;
constexpr int BADGE_FONT_POINTS = 13;
constexpr int HIT_DISTANCE = 12;

// The annotation records. Each is a plain value: an action is never changed in place; moving or
// resizing one replaces it in the list.
struct ArrowAction {
    QPoint start;
    QPoint end; // the tip
    QColor color;

    friend bool operator==(const ArrowAction &, const ArrowAction &) = default;
};
struct LineAction {
    QPoint start;
    QPoint end;
    QColor color;

    friend bool operator==(const LineAction &, const LineAction &) = default;
};
struct RectangleAction {
    QRect rect;
    QColor color;

    friend bool operator==(const RectangleAction &, const RectangleAction &) = default;
};
struct CircleAction {
    QRect rect; // the box in which the ellipse is inscribed
    QColor color;

    friend bool operator==(const CircleAction &, const CircleAction &) = default;
};
struct TextAction {
    QPoint anchor; // the left end of the baseline
    QString text;
    QColor color;
    QFont font;

    friend bool operator==(const TextAction &, const TextAction &) = default;
};
struct NumberAction {
    QPoint center;
    int number = 0;

    friend bool operator==(const NumberAction &, const NumberAction &) = default;
};
struct BlurAction {
    QRect rect;

    friend bool operator==(const BlurAction &, const BlurAction &) = default;
};
struct RedactAction {
    QRect rect;

    friend bool operator==(const RedactAction &, const RedactAction &) = default;
};
struct GraphicAction {
    QPoint top_left;
    QImage image; // shared between copies; never painted on

    friend bool operator==(const GraphicAction &, const GraphicAction &) = default;
};

using Action = std::variant<ArrowAction, LineAction, RectangleAction, CircleAction, TextAction, NumberAction,
                            BlurAction, RedactAction, GraphicAction>;

// False for blur and redaction boxes, which can never be selected.
bool is_selectable(const Action &action);

// An independent copy. Images are shared with the original record, which is safe because action images
// are never painted on.
Action copy_action(const Action &action);

// The two rear corners of the arrow head (left, right), or nothing for an arrow shorter than 1 px.
std::optional<std::pair<QPoint, QPoint>> arrow_head_corners(QPoint start, QPoint end);

// Draws an arrow from `start` to its tip `end` with a painter that is already open. RED when no colour
// is given.
void draw_arrow(QPainter &painter, QPoint start, QPoint end, std::optional<QColor> color = std::nullopt);

// Draws every kind but blur with a painter that is already open; the painter's state is kept.
void paint_action(QPainter &painter, const Action &action);

// Draws one action onto `target` (whose present pixels a blur pixelates).
void apply_action(const Action &action, QImage &target);

// Draws the actions from index `first` on, in list order, onto `target`.
void apply_actions(const QList<Action> &actions, QImage &target, qsizetype first = 0);

// The composite: a copy of `base` with every action drawn in list order.
QImage render_composite(const QImage &base, const QList<Action> &actions);

// The same into `target`, drawing the actions from index `first` on. The target's buffer is reused when
// nothing else shares it and it has the base's size and format, which spares a fresh allocation (and its
// page faults) on every re-render; the pixels are the same either way.
void render_composite_into(QImage &target, const QImage &base, const QList<Action> &actions,
                           qsizetype first = 0);

// The bounds used for hit testing and the selection outline; empty for blur and redact.
QRect action_bounds(const Action &action);

// The index of the topmost selectable action under `point`, if any.
std::optional<int> hit_test(const QList<Action> &actions, QPoint point);

// A copy moved by `delta`; blur and redact boxes are returned unmoved.
Action translated(const Action &action, QPoint delta);

// The font as it is drawn onto an image: point sizes are resolved at 96 dots per inch whatever
// resolution the image's metadata gives, so text looks the same on every image and its bounds agree
// with what is drawn.
QFont drawing_font(const QFont &font);

} // namespace vexmira
