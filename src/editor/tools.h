#pragma once

#include "editor/annotation.h"

#include <QColor>
#include <QFont>
#include <QPen>
#include <QPoint>
#include <QString>

#include <array>
#include <optional>

class QPainter;

namespace vexmira {

// The tools of the canvas, in the order of their buttons.
enum class Tool { Arrow, Rectangle, Circle, Line, Text, Number, Blur, Redact, Select };

// How a drawing drag is shown while it runs.
enum class DragPreview {
    None,  // nothing until the release
    Shape, // the action as the release would draw it
    Shade, // the box shaded translucent black
};

struct ToolInfo {
    Tool tool;
    const char *key;  // the word the tool is known by
    const char *text; // its button's text, also the name in its colour button and dialog
    Qt::CursorShape cursor;
    // The pen its drawings start with, for the tools that draw in a colour of their own; the colour is
    // the tool's default colour, the user's choice replaces it.
    std::optional<QPen> pen;
    DragPreview preview;
    bool uses_font; // draws text in the text font, asked for in a dialog
};

// Every tool, in button order.
extern const std::array<ToolInfo, 9> TOOL_TABLE;

const ToolInfo &tool_info(Tool tool);

// The tool's pen in `color`.
QPen tool_pen(Tool tool, const QColor &color);

// The tool that draws this kind of action; none for a graphic, which is inserted, not drawn.
std::optional<Tool> action_tool(const Action &action);

// What a drawing takes from the canvas's styles when it is made.
struct DrawStyle {
    QColor color;
    QFont font;
    QString text;   // the text of a text action
    int number = 1; // the value of a number badge
};

// What a drawing drag from `press` to `pointer` makes. `action` is the drawing as it stands, absent for
// the select tool; `kept` says whether a release at `pointer` adds it: boxes must be more than 2 px wide
// and high, lines and arrows must have a length, a text needs its text, a badge is always kept.
struct DragResult {
    std::optional<Action> action;
    bool kept = false;
};
DragResult drag_action(Tool tool, QPoint press, QPoint pointer, const DrawStyle &style);

// Paints the live preview of a drag's action with the tool's preview rule, with a painter that is open.
void paint_drag_preview(QPainter &painter, Tool tool, const Action &action);

} // namespace vexmira
