/*
 * Lets the user draw, select, move and edit annotations on an image. Pointer positions become
 * image pixels, edits change the action list, and the visible picture is rendered anew from the
 * base image and that list. Edits first store both in the history, so undo only has to put them
 * back. A move in progress changes the list without a history entry, which is why the editing
 * commands other than undo settle it before they start. While it lasts, a ready picture of
 * everything below the moved record spares drawing that part again.
 */
#include "editor/annotation_canvas.h"

#include "core/rounding.h"

#include <QApplication>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vexmira {

namespace {

// Images the painter cannot draw on, or draws on slowly, are converted once; the pixels keep their
// values. The device pixel ratio is dropped: one canvas unit is one image pixel.
QImage canvas_image(const QImage &source) {
    QImage result = source;
    switch (result.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    // A null image has no pixels to convert and is handed on as it is.
    case QImage::Format_Invalid:
        return result;
    default:
        result = result.convertToFormat(result.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                 : QImage::Format_RGB32);
    }
    if (result.devicePixelRatio() != 1.0)
        result.setDevicePixelRatio(1.0);
    return result;
}

QPoint nearest_point(const QPointF &p) {
    return QPoint(round_even(p.x()), round_even(p.y()));
}

} // namespace

// The ratio has to be read from `source`, because canvas_image drops it from `original`. The
// composite starts out sharing the original's pixels, so the first render gives it a buffer of its
// own.
AnnotationCanvas::AnnotationCanvas(const QImage &source, QWidget *parent)
    : QWidget(parent), original(canvas_image(source)), image(original),
      ratio(source.devicePixelRatio() > 0 ? source.devicePixelRatio() : 1.0) {
    // Only tools with a pen in the table get a colour entry, and set_tool_color ignores the tools
    // that have none.
    for (const ToolInfo &info : TOOL_TABLE)
        if (info.pen)
            tool_colors.insert(info.tool, info.pen->color());
    font = QFont(QApplication::font().family(), 18, QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    setMouseTracking(true);
    setCursor(tool_info(current_tool).cursor);
    // An opaque image covers what it is painted on, so Qt need not clear the background first; one
    // with alpha needs that background.
    setAttribute(Qt::WA_OpaquePaintEvent, !original.hasAlphaChannel());
    fit_widget();
}

void AnnotationCanvas::undo() {
    if (history.isEmpty())
        return;
    const Checkpoint checkpoint = history.takeLast();
    action_list = checkpoint.actions;
    original = checkpoint.original;
    // The undone step may have been a canvas resize, so the widget is fitted to the restored
    // image.
    fit_widget();
    // The index may stand for another record, or none, in the restored list.
    selection.reset();
    // A move in progress belongs to the list just discarded. Once it is dropped, further pointer
    // moves and the button's release no longer touch the restored records.
    end_move();
    _rebuild();
    emit changed();
}

void AnnotationCanvas::set_tool(Tool tool) {
    current_tool = tool;
    setCursor(tool_info(tool).cursor);
}

void AnnotationCanvas::set_tool_color(Tool tool, const QColor &color) {
    if (!tool_colors.contains(tool) || !color.isValid())
        return;
    tool_colors[tool] = color;
}

QColor AnnotationCanvas::tool_color(Tool tool) const {
    return tool_colors.value(tool, RED);
}

void AnnotationCanvas::set_text_font(const QFont &family_font) {
    font.setFamily(family_font.family());
}
void AnnotationCanvas::set_text_point_size(int points) {
    if (points > 0)
        font.setPointSize(points);
}
void AnnotationCanvas::set_text_bold(bool on) {
    font.setBold(on);
}
void AnnotationCanvas::set_text_italic(bool on) {
    font.setItalic(on);
}
void AnnotationCanvas::set_text_underline(bool on) {
    font.setUnderline(on);
}

void AnnotationCanvas::copy_selected() {
    if (selection_valid())
        clipboard_action = copy_action(action_list[*selection]);
}

void AnnotationCanvas::paste_selected() {
    settle_move();
    if (!clipboard_action)
        return;
    _checkpoint();
    const Action pasted = translated(*clipboard_action, QPoint(PASTE_OFFSET, PASTE_OFFSET));
    action_list.append(pasted);
    // The clipboard takes over the shifted copy, so repeated pastes step away from each other: the
    // second lands two offsets from the copied record.
    clipboard_action = copy_action(pasted);
    selection = static_cast<int>(action_list.size() - 1);
    _rebuild();
    emit changed();
}

void AnnotationCanvas::delete_selected() {
    settle_move();
    if (!selection_valid())
        return;
    _checkpoint();
    action_list.removeAt(*selection);
    selection.reset();
    end_move();
    _rebuild();
    emit changed();
}

void AnnotationCanvas::nudge_selected(int dx, int dy) {
    settle_move();
    if (!selection_valid())
        return;
    _checkpoint();
    replace_selected(translated(action_list[*selection], QPoint(dx, dy)));
    _rebuild();
    emit changed();
}

bool AnnotationCanvas::add_graphic(const QImage &graphic) {
    if (graphic.isNull())
        return false;
    settle_move();
    QImage picture = graphic;
    // From here on the sizes count image pixels, as everywhere on the canvas.
    picture.setDevicePixelRatio(1.0);
    if (picture.width() > original.width() || picture.height() > original.height()) {
        // Only a graphic larger than the canvas is shrunk, keeping its proportions: 2000 by 1000
        // on a canvas of 800 by 600 becomes 800 by 400.
        QSize fitted = picture.size().scaled(std::max(1, original.width()), std::max(1, original.height()),
                                             Qt::KeepAspectRatio);
        // A very long, thin graphic can shrink to a side of 0, which would scale to a null image.
        fitted = fitted.expandedTo(QSize(1, 1));
        picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    _checkpoint();
    const auto graphics = std::count_if(action_list.cbegin(), action_list.cend(), [](const Action &a) {
        return std::holds_alternative<GraphicAction>(a);
    });
    // Cascades new graphics so that they do not hide each other: offsets run 20, 36 and so on to
    // 132, and with eight graphics present the next starts again at 20.
    const int offset = 20 + 16 * static_cast<int>(graphics % 8);
    action_list.append(GraphicAction{QPoint(offset, offset), picture});
    selection = static_cast<int>(action_list.size() - 1);
    set_tool(Tool::Select);
    _rebuild();
    emit changed();
    return true;
}

bool AnnotationCanvas::resize_graphic(double factor) {
    settle_move();
    if (!selection_valid())
        return false;
    const auto *graphic = std::get_if<GraphicAction>(&action_list[*selection]);
    if (!graphic)
        return false;
    // Each side is clamped on its own, so the proportions change once one side reaches a limit.
    const int width =
        std::clamp(round_even(graphic->image.width() * factor), MIN_GRAPHIC_SIZE, MAX_GRAPHIC_SIZE);
    const int height =
        std::clamp(round_even(graphic->image.height() * factor), MIN_GRAPHIC_SIZE, MAX_GRAPHIC_SIZE);
    const QImage scaled =
        graphic->image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return false; // out of memory: leave the graphic as it is
    // Copied out before the checkpoint and the replacement, since `graphic` points into the list
    // that they share and rewrite.
    const QPoint top_left = graphic->top_left;
    _checkpoint();
    replace_selected(GraphicAction{top_left, scaled});
    _rebuild();
    emit changed();
    return true;
}

bool AnnotationCanvas::reorder_graphic(int direction) {
    settle_move();
    if (!selection_valid() || !std::holds_alternative<GraphicAction>(action_list[*selection]))
        return false;
    // A direction of 1 brings the graphic one place forward and -1 one place back; the record it
    // changes places with may be of any kind.
    const int other = *selection + direction;
    if (other < 0 || other >= action_list.size())
        return false;
    _checkpoint();
    action_list.swapItemsAt(*selection, other);
    selection = other;
    _rebuild();
    emit changed();
    return true;
}

bool AnnotationCanvas::resize_canvas(int width, int height) {
    if (width < 1 || width > MAX_CANVAS_SIZE || height < 1 || height > MAX_CANVAS_SIZE)
        return false;
    // The size already fits, which counts as success but adds no undo step.
    if (original.size() == QSize(width, height))
        return true;
    // Allocated before the move is settled, so that a failure leaves even a drag in progress
    // untouched.
    QImage resized(width, height, original.format());
    if (resized.isNull())
        return false; // not enough memory for the new size: nothing changes
    settle_move();
    resized.setDotsPerMeterX(original.dotsPerMeterX());
    resized.setDotsPerMeterY(original.dotsPerMeterY());
    // White shows where the canvas grows, and also through translucent parts of the old picture,
    // which is blended over it.
    resized.fill(Qt::white);
    {
        // The inner block closes the painter before the image is shared with `original`.
        QPainter painter(&resized);
        painter.drawImage(0, 0, original);
    }
    _checkpoint();
    original = resized;
    fit_widget();
    _rebuild();
    emit changed();
    return true;
}

void AnnotationCanvas::add_redactions(const QList<QRect> &rects) {
    if (rects.isEmpty())
        return;
    settle_move();
    // One checkpoint for the whole batch, so a single undo removes all the boxes.
    _checkpoint();
    for (const QRect &rect : rects)
        action_list.emplaceBack(RedactAction{rect});
    _rebuild();
    emit changed();
}

// Must run before the edit it protects, since it stores the present state. List and image share
// their data with the history until one side changes, which keeps a step cheap. Clearing the
// prefix index makes the next render start from the original, as the coming edit may outdate the
// prefix.
void AnnotationCanvas::_checkpoint() {
    history.append(Checkpoint{action_list, original});
    move_prefix_index.reset();
}

void AnnotationCanvas::_rebuild() {
    // The prefix holds only what lies below the moved record. With index 3 it shows records 0 to
    // 2, and rendering resumes at 3, so blurs above the moved record are worked out again from the
    // new pixels. Any mismatch in selection or size falls back to a full render.
    if (move_origin && move_prefix_index && selection == move_prefix_index &&
        move_prefix.size() == original.size()) {
        render_composite_into(image, move_prefix, action_list, *move_prefix_index);
    } else {
        render_composite_into(image, original, action_list);
    }
    update();
}

void AnnotationCanvas::settle_move() {
    if (!move_origin || !move_original)
        return;
    // The move ends where the pointer is now, as one undo step; the button's release does nothing more.
    const bool moved = selection_valid() && !move_delta.isNull();
    if (moved) {
        // The list already holds the moved record. The old one goes back in just long enough for
        // the checkpoint to store the state before the drag; otherwise undo would return to the
        // moved position.
        const Action placed = action_list[*selection];
        replace_selected(*move_original);
        _checkpoint();
        replace_selected(placed);
    }
    end_move();
    _rebuild();
    if (moved)
        emit changed();
}

// Leaves the selection alone, so a record stays selected after its move; the prefix picture is
// released.
void AnnotationCanvas::end_move() {
    move_delta = QPoint();
    move_origin.reset();
    move_original.reset();
    move_prefix_index.reset();
    move_prefix = QImage();
}

void AnnotationCanvas::replace_selected(const Action &action) {
    if (selection_valid())
        action_list[*selection] = action;
}

void AnnotationCanvas::fit_widget() {
    if (ratio == 1.0) {
        setFixedSize(original.size());
        return;
    }
    // Rounded up so that the last pixels are not cut off: 101 pixels at a ratio of 2 need 51
    // units.
    setFixedSize(static_cast<int>(std::ceil(original.width() / ratio)),
                 static_cast<int>(std::ceil(original.height() / ratio)));
}

// Converts widget units to image pixels, so 10.5 at a ratio of 2 becomes 21. The result is not
// clamped: a drag may lead outside the image.
QPoint AnnotationCanvas::canvas_point(const QPointF &position) const {
    return nearest_point(position * ratio);
}

void AnnotationCanvas::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    if (ratio == 1.0) {
        painter.drawImage(exposed.topLeft(), image, exposed);
    } else {
        // Canvas units are image pixels; on a screen of the capture's density each is one device pixel.
        painter.scale(1.0 / ratio, 1.0 / ratio);
        // Smoothing is needed only when the screen's density differs from the capture's and pixels
        // really get resampled.
        if (devicePixelRatio() != ratio)
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Widens the exposed part to whole image pixels, so no seam is left at its edges: at a
        // ratio of 1.5, one unit at x = 1 covers 1.5 to 3 and takes in pixels 1 and 2. The
        // clipping is needed because the rounded-up widget can reach past the image.
        const QRect source = QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio)
                                 .toAlignedRect()
                                 .intersected(image.rect());
        painter.drawImage(source.topLeft(), image, source);
    }
    // The outline is painted on the widget only and never becomes part of the composite.
    if (selection_valid()) {
        QPen outline(ACCENT, 1, Qt::DashLine);
        outline.setCosmetic(true); // one device pixel at every density
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawRect(action_bounds(action_list[*selection]));
    }
    if (start && current) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        paint_preview(painter);
    }
}

void AnnotationCanvas::paint_preview(QPainter &painter) const {
    // The tool noted at the press counts for the whole drag, even if another is chosen before the
    // release.
    const Tool tool = drag_tool.value_or(current_tool);
    // Built by the same function as the finished record, so the preview follows the same rules as
    // the result.
    const DragResult drag = drag_action(tool, *start, *current, draw_style(tool));
    if (drag.action)
        paint_drag_preview(painter, tool, *drag.action);
}

DrawStyle AnnotationCanvas::draw_style(Tool tool) const {
    return DrawStyle{tool_color(tool), font, QString(), number};
}

void AnnotationCanvas::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = canvas_point(event->position());
    if (current_tool == Tool::Select) {
        selection = _hit(point);
        if (selection) {
            move_origin = point;
            move_delta = QPoint();
            // Kept unchanged for the whole drag: each step is computed from it, and the history
            // needs it at the end.
            move_original = copy_action(action_list[*selection]);
            // Everything beneath the moved action stays as it is for the whole drag.
            move_prefix = original.copy();
            apply_actions(action_list.mid(0, *selection), move_prefix);
            move_prefix_index = selection;
        } else {
            // A press on empty canvas clears the selection, and whatever was left of a move goes
            // with it.
            end_move();
        }
        start.reset();
        update();
        return;
    }
    drag_tool = current_tool;
    start = point;
    current = point;
    update();
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent *event) {
    const QPoint point = canvas_point(event->position());
    if (move_origin && move_original && selection_valid()) {
        move_delta = point - *move_origin;
        // Moves from the original record rather than from the last step, so the shifts do not add
        // up: a press at x = 10 followed by pointer positions 15 and 18 shifts by 5 and then by 8,
        // not by 13.
        replace_selected(translated(*move_original, move_delta));
        _rebuild();
        return;
    }
    if (start) {
        current = point;
        update();
    }
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = canvas_point(event->position());
    // After settle_move or undo has ended the move, this test fails and the release leaves the
    // records alone.
    if (move_origin && move_original) {
        if (selection_valid()) {
            // The record returns to its old place first, so that the checkpoint below stores the
            // list as it was before the drag.
            replace_selected(*move_original);
            const QPoint delta = point - *move_origin;
            // A click without movement only selects and adds no undo step.
            if (!delta.isNull()) {
                _checkpoint();
                replace_selected(translated(*move_original, delta));
                // Comes after the replacement, which still reads the original record that this
                // clears.
                end_move();
                _rebuild();
                emit changed();
                return;
            }
        }
        end_move();
        _rebuild();
        return;
    }
    if (start)
        finish_drawing(point);
}

void AnnotationCanvas::finish_drawing(QPoint release) {
    current = release;
    const Tool tool = drag_tool.value_or(current_tool);
    // Copied because the text branch clears `start` before the record is built.
    const QPoint press = *start;
    _checkpoint();
    QString text;
    if (tool_info(tool).uses_font) {
        // Nothing is previewed for text; end the drag before the dialog takes the pointer.
        start.reset();
        current.reset();
        drag_tool.reset();
        update();
        // The dialog runs its own event loop, in which the canvas may be destroyed. The pointer
        // then turns null, and the method must return without touching a member.
        QPointer<AnnotationCanvas> alive(this);
        bool ok = false;
        const QString typed = QInputDialog::getText(
            this, QStringLiteral("Vexmira Text"), QStringLiteral("Text:"), QLineEdit::Normal, QString(), &ok);
        if (!alive)
            return;
        if (ok)
            text = typed;
    }
    DrawStyle style = draw_style(tool);
    style.text = text;
    const DragResult drag = drag_action(tool, press, release, style);
    if (drag.kept && drag.action) {
        action_list.append(*drag.action);
        // The counter advances only when a badge was really added, so a discarded drag does not
        // use up a number.
        if (std::holds_alternative<NumberAction>(*drag.action))
            ++number;
    }
    start.reset();
    current.reset();
    drag_tool.reset();
    _rebuild();
    emit changed();
}

} // namespace vexmira
