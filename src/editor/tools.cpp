#include "editor/tools.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace vexmira {

namespace {

QPen outline_pen(const QColor &color, int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    return QPen(color, width, Qt::SolidLine, cap, join);
}

// The box whose opposite corners are the two points: from (10, 10) to (13, 13) it is 3 by 3.
QRect span_rect(QPoint a, QPoint b) {
    return QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()),
                 std::abs(a.y() - b.y()));
}

} // namespace

const std::array<ToolInfo, 9> TOOL_TABLE = {{
    {Tool::Arrow, "arrow", "Arrow", Qt::CrossCursor,
     outline_pen(RED, ARROW_PEN_WIDTH, Qt::RoundCap, Qt::RoundJoin), DragPreview::Shape, false},
    {Tool::Rectangle, "rectangle", "Rectangle", Qt::CrossCursor,
     outline_pen(RED, SHAPE_PEN_WIDTH, Qt::SquareCap, Qt::BevelJoin), DragPreview::Shape, false},
    {Tool::Circle, "circle", "Circle", Qt::CrossCursor,
     outline_pen(RED, SHAPE_PEN_WIDTH, Qt::SquareCap, Qt::BevelJoin), DragPreview::Shape, false},
    {Tool::Line, "line", "Line", Qt::CrossCursor,
     outline_pen(RED, SHAPE_PEN_WIDTH, Qt::RoundCap, Qt::RoundJoin), DragPreview::Shape, false},
    {Tool::Text, "text", "Text", Qt::CrossCursor, QPen(YELLOW), DragPreview::None, true},
    {Tool::Number, "number", "Number", Qt::CrossCursor, std::nullopt, DragPreview::None, false},
    {Tool::Blur, "blur", "Blur", Qt::CrossCursor, std::nullopt, DragPreview::Shade, false},
    {Tool::Redact, "redact", "Redact", Qt::CrossCursor, std::nullopt, DragPreview::Shape, false},
    {Tool::Select, "select", "Select / Move", Qt::CrossCursor, std::nullopt, DragPreview::None, false},
}};

const ToolInfo &tool_info(Tool tool) {
    const auto found = std::find_if(TOOL_TABLE.cbegin(), TOOL_TABLE.cend(),
                                    [tool](const ToolInfo &info) { return info.tool == tool; });
    Q_ASSERT(found != TOOL_TABLE.cend()); // every tool has its row
    return *found;
}

QPen tool_pen(Tool tool, const QColor &color) {
    QPen pen = tool_info(tool).pen.value_or(QPen());
    pen.setColor(color);
    return pen;
}

std::optional<Tool> action_tool(const Action &action) {
    struct Kind {
        std::optional<Tool> operator()(const ArrowAction &) const { return Tool::Arrow; }
        std::optional<Tool> operator()(const LineAction &) const { return Tool::Line; }
        std::optional<Tool> operator()(const RectangleAction &) const { return Tool::Rectangle; }
        std::optional<Tool> operator()(const CircleAction &) const { return Tool::Circle; }
        std::optional<Tool> operator()(const TextAction &) const { return Tool::Text; }
        std::optional<Tool> operator()(const NumberAction &) const { return Tool::Number; }
        std::optional<Tool> operator()(const BlurAction &) const { return Tool::Blur; }
        std::optional<Tool> operator()(const RedactAction &) const { return Tool::Redact; }
        std::optional<Tool> operator()(const GraphicAction &) const { return std::nullopt; }
    };
    return std::visit(Kind{}, action);
}

DragResult drag_action(Tool tool, QPoint press, QPoint pointer, const DrawStyle &style) {
    const QRect box = span_rect(press, pointer);
    const bool box_kept = box.width() > 2 && box.height() > 2;
    const bool has_length = press != pointer;
    switch (tool) {
    case Tool::Arrow:
        return {ArrowAction{press, pointer, style.color}, has_length};
    case Tool::Rectangle:
        return {RectangleAction{box, style.color}, box_kept};
    case Tool::Circle:
        return {CircleAction{box, style.color}, box_kept};
    case Tool::Line:
        return {LineAction{press, pointer, style.color}, has_length};
    case Tool::Text:
        // Only the press point places a text: its baseline starts there.
        return {TextAction{press, style.text, style.color, style.font}, !style.text.isEmpty()};
    case Tool::Number:
        return {NumberAction{press, style.number}, true};
    case Tool::Blur:
        return {BlurAction{box}, box_kept};
    case Tool::Redact:
        return {RedactAction{box}, box_kept};
    case Tool::Select:
        break;
    }
    return {};
}

void paint_drag_preview(QPainter &painter, Tool tool, const Action &action) {
    switch (tool_info(tool).preview) {
    case DragPreview::None:
        return;
    case DragPreview::Shape:
        paint_action(painter, action);
        return;
    case DragPreview::Shade: {
        const QRect box = std::visit(
            [](const auto &a) -> QRect {
                if constexpr (requires { a.rect; })
                    return a.rect;
                else
                    return QRect();
            },
            action);
        painter.fillRect(box, QColor(0, 0, 0, 120));
        return;
    }
    }
}

} // namespace vexmira
