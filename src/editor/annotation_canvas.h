#pragma once

#include "editor/annotation.h"
#include "editor/tools.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QWidget>

#include <optional>

namespace vexmira {

constexpr int PASTE_OFFSET = 18;
constexpr int MAX_CANVAS_SIZE = 16000;
constexpr int MIN_GRAPHIC_SIZE = 8;
constexpr int MAX_GRAPHIC_SIZE = 10000;

// The annotation canvas: an unannotated base image, the list of annotation records drawn over it and
// an undo history of checkpoints. One canvas unit is one pixel of the image. An image from a
// high-density screen (device pixel ratio r above 1) is shown at its own density: the widget is 1/r of
// the image's pixel size, and pointer positions are multiplied by r, so every record stays in pixels.
class AnnotationCanvas : public QWidget {
    Q_OBJECT

public:
    explicit AnnotationCanvas(const QImage &image, QWidget *parent = nullptr);

    // A copy of the composite: the base image with every action drawn in, without the selection
    // outline or the drag preview.
    QImage result() const { return image; }

    // Restores the latest checkpoint; does nothing when there is none.
    void undo();

    // Tools and styles.
    Tool tool() const { return current_tool; }
    void set_tool(Tool tool);
    // Only the tools that draw in a colour of their own keep one; for the others nothing happens.
    void set_tool_color(Tool tool, const QColor &color);
    // RED for a tool that has no colour of its own.
    QColor tool_color(Tool tool) const;
    QFont text_font() const { return font; }
    // Takes only the family of `family_font`.
    void set_text_font(const QFont &family_font);
    void set_text_point_size(int points);
    void set_text_bold(bool on);
    void set_text_italic(bool on);
    void set_text_underline(bool on);

    // Selection, copy buffer, delete and nudge.
    void copy_selected();
    void paste_selected();
    void delete_selected();
    void nudge_selected(int dx, int dy);

    // Graphics and canvas size; false when there was nothing to do.
    bool add_graphic(const QImage &graphic);
    bool resize_graphic(double factor);
    bool reorder_graphic(int direction);
    bool resize_canvas(int width, int height);

    // Appends one redaction box per rectangle as a single undo step (nothing for an empty list).
    void add_redactions(const QList<QRect> &rects);

    // Read-only views of the state.
    const QList<Action> &actions() const { return action_list; }
    const QImage &base_image() const { return original; }
    std::optional<int> selected() const { return selection; }
    std::optional<Action> copied_action() const { return clipboard_action; }
    int next_number() const { return number; }
    int undo_steps() const { return static_cast<int>(history.size()); }
    // Image pixels per widget unit: the device pixel ratio of the image the canvas was made from.
    double display_ratio() const { return ratio; }

signals:
    // Sent after every change of the actions or the base image (a live move sends it on release).
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Checkpoint {
        QList<Action> actions;
        QImage original; // shares its pixels with the base image until that is replaced
    };

    void _checkpoint();
    void _rebuild();
    std::optional<int> _hit(QPoint point) const { return hit_test(action_list, point); }
    bool selection_valid() const { return selection && *selection >= 0 && *selection < action_list.size(); }
    void finish_drawing(QPoint release);
    void replace_selected(const Action &action);
    // A keyboard edit while a move drag is held: the move is finished first, where it stands.
    void settle_move();
    void end_move();
    void fit_widget();
    QPoint canvas_point(const QPointF &position) const;
    void paint_preview(QPainter &painter) const;
    DrawStyle draw_style(Tool tool) const;

    QImage original;
    QImage image;
    Tool current_tool = Tool::Arrow;
    std::optional<Tool> drag_tool;
    std::optional<QPoint> start;
    std::optional<QPoint> current;
    QList<Action> action_list;
    int number = 1;
    std::optional<int> selection;
    std::optional<Action> clipboard_action;
    std::optional<QPoint> move_origin;
    std::optional<Action> move_original;
    QPoint move_delta; // of the held move drag, as last shown
    QList<Checkpoint> history;
    QMap<Tool, QColor> tool_colors;
    QFont font;
    double ratio = 1.0;

    // During a move drag: the base with every action below the moved one drawn in. Rendering the rest
    // on a copy of it gives the same pixels as rendering the whole list.
    QImage move_prefix;
    std::optional<int> move_prefix_index;
};

} // namespace vexmira
