#pragma once

#include "look/colors.h"

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QFontMetrics;
class QPainter;
class QScreen;

namespace vexmira {

class OverlayPane;

// Window flags of every overlay window.
inline constexpr Qt::WindowFlags OVERLAY_FLAGS =
    Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint | Qt::Tool;

// The box of a label for `text` measured with `fm`: centred on `anchor` or with its top-right corner
// on it, then kept at least 4 pixels above the bottom of an area `area_height` high and at least 4
// pixels right of its left edge.
QRect label_box(const QFontMetrics &fm, const QString &text, const QPoint &anchor, bool centred,
                int area_height);

// The selection between two corner points, both corner pixels included.
QRect selection_between(const QPoint &a, const QPoint &b);

// The full-desktop overlay on which the user drags out a rectangle over the frozen snapshot. It sends
// exactly one of `selected` or `cancelled` each time it is started, then closes and lets go of the
// snapshot. It deletes itself on close unless its owner clears `Qt::WA_DeleteOnClose` to keep it (its
// window and backing store stay made, so the next `restart` shows without allocating them again).
// Where windows cannot place themselves (Wayland), the overlay is one full-screen window per screen,
// each showing its screen's part of the snapshot; a drag may run across them, and every coordinate
// below stays an overlay coordinate.
class RegionSelector : public QWidget {
    Q_OBJECT
public:
    // `background` is the desktop snapshot (with its device pixel ratio) of the virtual desktop
    // `virt`; `hint` is the instruction shown until dragging starts.
    RegionSelector(const QPixmap &background, const QRect &virt, const QString &hint);
    ~RegionSelector() override;

    // Shows, raises and activates the overlay and grabs the keyboard.
    void start();
    // Starts a kept overlay again on a new snapshot of the virtual desktop `virt` (which may differ
    // from the last one): no selection, a new answer to send.
    void restart(const QPixmap &background, const QRect &virt, const QString &hint);
    // True between `start` and the answer.
    bool is_open() const;
    // One full-screen window per screen from the next `restart` on, instead of one window over the
    // whole virtual desktop.
    void set_per_screen(bool on);
    // The overlay's windows (this one first) and the part of the overlay each shows.
    QList<QPair<QWidget *, QRect>> windows() const;

    // The rectangle being dragged, in overlay coordinates, or absent before a left press.
    std::optional<QRect> selection() const;
    // The size label's text for the current selection ("640 × 480"), empty without a selection.
    QString size_text() const;
    // Where the size label (with a selection) or the hint (without) is drawn.
    QRect label_rect() const;
    // The font of the labels.
    static QFont label_font();

signals:
    // The chosen rectangle in overlay coordinates (logical, relative to `virt`'s top-left corner).
    void selected(const QRect &rect);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class OverlayPane;

    void _cancel();
    // The painting and the pointer of any of the overlay's windows: `pane` is the part of the overlay
    // the window shows, points are overlay coordinates.
    void _paint(QWidget *target, const QRect &pane, const QRegion &region);
    void _press(const QPoint &point, Qt::MouseButton button);
    void _move(const QPoint &point);
    void _release(const QPoint &point, Qt::MouseButton button);
    // Lays out the windows for the current `virt`: one over all of it, or one per screen.
    void _layout();
    // The part of the overlay a label near `point` is kept inside: the screen holding it, or the whole
    // overlay.
    QRect _label_area(const QPoint &point) const;
    QRect _label_box(const QString &text, const QPoint &anchor, bool centred) const;
    void _label(QPainter &painter, const QString &text, const QPoint &anchor, bool centred);
    QPoint hint_anchor() const;
    QPoint size_anchor(const QRect &sel) const;
    // Repaints what differs between the overlay with selection `before_sel` and label box
    // `before_label` and the overlay now.
    void update_changed(const std::optional<QRect> &before_sel, const QRect &before_label);

    // Let go of when the overlay closes: no desktop picture is kept between shots.
    QPixmap bg;
    qreal dpr = 1.0;
    QRect virt;
    QString hint;
    std::optional<QPoint> origin;
    std::optional<QPoint> current;
    bool answered = false;
    bool per_screen = false;
    // The part of the overlay this window shows, and the screen it is full screen on (per screen).
    QRect pane;
    QScreen *pane_screen = nullptr;
    // The other screens' windows (per screen).
    std::vector<std::unique_ptr<OverlayPane>> others;
};

} // namespace vexmira
