#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QTimer;

namespace vexmira {

// A picture pinned on screen: a frameless window that stays on top, showing the picture at 1:1 in
// device pixels inside a 1-pixel accent border, so that the picture itself covers the place given
// (a picture larger than the whole desktop opens at the largest zoom step that fits it).
// Dragging moves it (through the window manager where the display lets no program place windows), the wheel zooms it round the pointer, Ctrl+C copies the picture, Esc or a double
// click closes it; its context menu offers "Copy", "Save…", "Close" and "Close All Pins". It holds only
// its own picture and is destroyed when closed. Once shown, the picture is kept compressed (packed a
// block at a time while the event loop is idle): the window's own buffer shows it, and the pixels are
// unpacked only while a zoom, copy or save needs them.
class PinWindow : public QWidget {
    Q_OBJECT
public:
    // Zoom limits and step, in per cent.
    static constexpr int MIN_ZOOM = 10;
    static constexpr int MAX_ZOOM = 500;
    static constexpr int ZOOM_STEP = 10;
    // How long unpacked pixels are kept after their last use, in milliseconds.
    static constexpr int LET_GO_MS = 2000;

    // `place`: where the picture came from, in logical global coordinates (its top-left corner is
    // used; a picture shrunk to fit is moved as little as keeps it wholly on its screen). Where the
    // display does not let a program place its windows, the pin is centred on the screen that holds
    // `place`. The window's size is fixed (it changes only with the zoom), which also makes tiling
    // window managers float it. Construction does not show the window.
    PinWindow(const QImage &image, const QRect &place, int let_go_ms = LET_GO_MS);
    ~PinWindow() override;

    // Shows the window, raises it and activates it.
    void show_front();

signals:
    // "Close All Pins" was chosen on this pin.
    void close_all_requested();
    // A message for the user (a copied or saved picture).
    void notice(const QString &title, const QString &message, bool error);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The picture's size on screen, in logical pixels, at `percent`.
    QSizeF shown_size(int percent) const;
    // Moves and sizes the window so that the picture's top-left corner lies at `corner` (logical
    // global coordinates) at the present zoom.
    void place_picture(QPointF corner);
    // The largest zoom the screen under the pin allows: the pin grows no larger than the screen, and
    // a picture larger than the screen no larger than itself or the whole desktop.
    int zoom_limit() const;
    void zoom_by(int steps, QPointF pointer_global);
    void copy();
    void save();
    // The picture's pixels, unpacked when they were let go; keeps them for a while after each use.
    const QImage &pixels();
    // Packs the picture, once, one block per turn of the event loop.
    void pack();
    void pack_step();
    void let_go();

    QImage picture; // the pixels, while held
    QSize picture_size;
    QImage::Format picture_format = QImage::Format_RGB32;
    qsizetype picture_line = 0; // bytes per line
    QList<QByteArray> packed;   // the pixels compressed, block by block
    qsizetype packed_bytes = 0; // how many bytes of the pixels `packed` holds
    bool packing = false;
    QTimer *pack_timer = nullptr;
    QTimer *let_go_timer = nullptr;
    qreal ratio = 1.0; // device pixels per logical pixel on the screen the picture came from
    int zoom = 100;
    // The picture's top-left corner in logical global coordinates, kept unrounded so that zooming in
    // and out again returns to the same place.
    QPointF corner;
    // Where the left button took hold of the picture, relative to its corner; none when not dragging.
    std::optional<QPointF> held;
    int wheel_rest = 0; // wheel turn not yet a whole step (fine-grained wheels)
    QTimer *zoom_label_timer = nullptr;
};

// The pins that are open. Closing the board (at the end of the program) closes them.
class PinBoard : public QObject {
    Q_OBJECT
public:
    explicit PinBoard(QObject *parent = nullptr);
    ~PinBoard() override;

    // Opens a pin of `image` at `place` and brings it to the front.
    PinWindow *pin(const QImage &image, const QRect &place);
    void close_all();

signals:
    void notice(const QString &title, const QString &message, bool error);
    // A pin was closed and destroyed: its picture is freed.
    void pin_closed();

private:
    QList<QPointer<PinWindow>> pins;
};

} // namespace vexmira
