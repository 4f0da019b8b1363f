#include "app/pin_window.h"

#include "core/app_info.h"
#include "core/memory_release.h"
#include "core/rounding.h"
#include "editor/image_export.h"
#include "look/colors.h"
#include "look/icons.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexmira {

namespace {

constexpr int BORDER = 1;
constexpr int ZOOM_LABEL_MS = 1000;
constexpr int WHEEL_NOTCH = 120; // one step of a common mouse wheel, in eighths of a degree
constexpr int PACK_LEVEL = 1;     // zlib's fastest: screenshots pack well even so
constexpr qsizetype PACK_BLOCK = qsizetype(1) << 20; // a few milliseconds of packing per turn

// Wayland lets no program place its own windows.
bool can_place_windows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QScreen *screen_holding(const QRect &place) {
    QScreen *screen = QGuiApplication::screenAt(place.center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Where a picture of `length` whose corner was to be at `at` goes so that it lies within [low, high],
// its border too where there is room for that.
double kept_within(double at, double length, double low, double high) {
    if (length + 2 * BORDER <= high - low)
        return std::clamp(at, low + BORDER, high - BORDER - length);
    if (length <= high - low)
        return std::clamp(at, low, high - length);
    return low;
}

} // namespace

PinWindow::PinWindow(const QImage &image, const QRect &place, int let_go_ms)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), picture(image),
      picture_size(image.size()), picture_format(image.format()), picture_line(image.bytesPerLine()) {
    pack_timer = new QTimer(this);
    pack_timer->setInterval(0);
    connect(pack_timer, &QTimer::timeout, this, &PinWindow::pack_step);
    let_go_timer = new QTimer(this);
    let_go_timer->setSingleShot(true);
    let_go_timer->setInterval(let_go_ms);
    connect(let_go_timer, &QTimer::timeout, this, &PinWindow::let_go);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Vexmira Pin"));
    setWindowIcon(make_icon());
    setCursor(Qt::OpenHandCursor);
    zoom_label_timer = new QTimer(this);
    zoom_label_timer->setSingleShot(true);
    zoom_label_timer->setInterval(ZOOM_LABEL_MS);
    connect(zoom_label_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));

    // One picture pixel to one device pixel of the screen the region was on; only a picture made
    // larger than the whole desktop in the editor opens smaller.
    QScreen *home = screen_holding(place);
    ratio = home ? home->devicePixelRatio() : 1.0;
    setScreen(home);
    zoom = std::min(100, zoom_limit());
    if (can_place_windows() || !home) {
        QPointF at = place.topLeft();
        if (zoom < 100 && home) {
            // Shrunk to fit its screen (or, larger than that, the whole desktop): moved onto it.
            const QSizeF size = shown_size(zoom);
            const bool fits = size.width() <= home->geometry().width() + 0.5 &&
                              size.height() <= home->geometry().height() + 0.5;
            const QRectF area = fits ? QRectF(home->geometry()) : QRectF(home->virtualGeometry());
            at = QPointF(kept_within(at.x(), size.width(), area.left(), area.left() + area.width()),
                         kept_within(at.y(), size.height(), area.top(), area.top() + area.height()));
        }
        place_picture(at);
    } else {
        const QSizeF size = shown_size(zoom);
        const QPointF centre = QRectF(home->geometry()).center();
        place_picture(centre - QPointF(size.width() / 2, size.height() / 2));
    }
}

PinWindow::~PinWindow() = default;

void PinWindow::show_front() {
    show();
    raise();
    activateWindow();
}

QSizeF PinWindow::shown_size(int percent) const {
    return QSizeF(picture_size) * (percent / 100.0 / ratio);
}

void PinWindow::place_picture(QPointF at) {
    corner = at;
    const QSizeF size = shown_size(zoom);
    const QSize whole(std::max(1, round_even(size.width())), std::max(1, round_even(size.height())));
    const QRect frame =
        QRect(QPoint(round_even(at.x()), round_even(at.y())), whole).adjusted(-BORDER, -BORDER, BORDER, BORDER);
    // The size is fixed: a window manager neither stretches the pin nor tiles it. The old limits go
    // first so that the new size is not held to them.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(frame);
    setFixedSize(frame.size());
}

int PinWindow::zoom_limit() const {
    const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSizeF actual = shown_size(100);
    if (!where || actual.isEmpty())
        return MAX_ZOOM;
    // The screen's size; a picture larger than that keeps its size, up to that of the whole desktop.
    const QSizeF room = QSizeF(where->geometry().size()).expandedTo(actual.boundedTo(where->virtualSize()));
    const double fits = std::min(room.width() / actual.width(), room.height() / actual.height());
    const int limit = int(std::floor(fits * 100.0 / ZOOM_STEP + 1e-9)) * ZOOM_STEP;
    return std::clamp(limit, MIN_ZOOM, MAX_ZOOM);
}

void PinWindow::zoom_by(int steps, QPointF pointer) {
    // Enlarging stops at the limit (and never shrinks a pin that is above it); shrinking at MIN_ZOOM.
    const int next = steps > 0 ? std::max(zoom, std::min(zoom + steps * ZOOM_STEP, zoom_limit()))
                               : std::max(MIN_ZOOM, zoom + steps * ZOOM_STEP);
    if (next != zoom) {
        // The picture point under the pointer stays under it.
        const double scale = double(next) / zoom;
        const QPointF at = pointer - (pointer - corner) * scale;
        zoom = next;
        place_picture(at);
    }
    zoom_label_timer->start();
    update();
}

void PinWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(ACCENT);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect inner = rect().adjusted(BORDER, BORDER, -BORDER, -BORDER);
    painter.setClipRect(inner);
    if (zoom == 100 && ratio == 1.0) {
        painter.drawImage(inner.topLeft(), pixels());
    } else {
        // Shrunk pictures are smoothed; enlarged ones show their pixels as they are.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 100);
        painter.drawImage(QRectF(inner.topLeft(), shown_size(zoom)), pixels());
    }
    if (!packing)
        pack();
    if (!zoom_label_timer->isActive())
        return;
    painter.setClipping(false);
    QFont font = painter.font();
    font.setPointSize(10);
    font.setBold(true);
    painter.setFont(font);
    const QString text = QStringLiteral("%1 %").arg(zoom);
    const QFontMetrics metrics(font);
    QRect box(0, 0, metrics.horizontalAdvance(text) + 16, metrics.height() + 8);
    box.moveCenter(rect().center());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 20, 210));
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

void PinWindow::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!can_place_windows() && windowHandle() && windowHandle()->startSystemMove())
        return;
    held = event->globalPosition() - corner;
    setCursor(Qt::ClosedHandCursor);
}

void PinWindow::mouseMoveEvent(QMouseEvent *event) {
    if (held && (event->buttons() & Qt::LeftButton))
        place_picture(event->globalPosition() - *held);
}

void PinWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && held) {
        held.reset();
        setCursor(Qt::OpenHandCursor);
    }
}

void PinWindow::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        close();
}

void PinWindow::wheelEvent(QWheelEvent *event) {
    wheel_rest += event->angleDelta().y();
    const int steps = wheel_rest / WHEEL_NOTCH;
    wheel_rest -= steps * WHEEL_NOTCH;
    if (steps != 0)
        zoom_by(steps, event->globalPosition());
    event->accept();
}

void PinWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PinWindow::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copy_action = menu.addAction(QStringLiteral("Copy"));
    QAction *save_action = menu.addAction(QStringLiteral("Save…"));
    menu.addSeparator();
    QAction *close_action = menu.addAction(QStringLiteral("Close"));
    QAction *close_all_action = menu.addAction(QStringLiteral("Close All Pins"));
    const QAction *chosen = menu.exec(event->globalPos());
    if (chosen == copy_action)
        copy();
    else if (chosen == save_action)
        save();
    else if (chosen == close_action)
        close();
    else if (chosen == close_all_action)
        emit close_all_requested();
}

// Copy and Save… take their own share of the picture first: the member is let go while the save
// dialogs wait for the user, and the share keeps the pixels until the picture is written.
void PinWindow::copy() {
    const QImage image = pixels();
    copy_image_to_clipboard(image);
    emit notice(APP_NAME, QStringLiteral("Screenshot copied to the clipboard."), false);
}

void PinWindow::save() {
    const QImage image = pixels();
    const QString path = save_image_as(this, image);
    if (!path.isEmpty())
        emit notice(APP_NAME, saved_message(path), false);
}

const QImage &PinWindow::pixels() {
    const qsizetype total = picture_line * picture_size.height();
    const bool all_packed = packing && !pack_timer->isActive() && packed_bytes == total;
    if (picture.isNull() && all_packed) {
        // Unpacked straight into the buffer the image then owns: no second copy.
        auto *bytes = new QByteArray(total, Qt::Uninitialized);
        qsizetype at = 0;
        for (const QByteArray &block : std::as_const(packed)) {
            const QByteArray raw = qUncompress(block);
            if (raw.isEmpty() || at + raw.size() > total)
                break;
            std::memcpy(bytes->data() + at, raw.constData(), size_t(raw.size()));
            at += raw.size();
        }
        if (at == total)
            picture = QImage(reinterpret_cast<const uchar *>(bytes->constData()), picture_size.width(),
                             picture_size.height(), picture_line, picture_format,
                             [](void *buffer) { delete static_cast<QByteArray *>(buffer); }, bytes);
        else
            delete bytes;
    }
    if (all_packed)
        let_go_timer->start();
    return picture;
}

void PinWindow::pack() {
    if (packing || picture.isNull())
        return;
    packing = true;
    pack_timer->start();
}

void PinWindow::pack_step() {
    const qsizetype total = picture_line * picture_size.height();
    const qsizetype block = std::min(PACK_BLOCK, total - packed_bytes);
    if (picture.isNull() || block <= 0) {
        pack_timer->stop();
        return;
    }
    QByteArray packed_block = qCompress(picture.constBits() + packed_bytes, block, PACK_LEVEL);
    packed_block.squeeze(); // the packing made room for the worst case
    if (packed_block.isEmpty()) {
        // No memory to pack: the pixels stay as they are.
        pack_timer->stop();
        packed.clear();
        packed_bytes = 0;
        return;
    }
    packed.append(packed_block);
    packed_bytes += block;
    if (packed_bytes < total)
        return;
    pack_timer->stop();
    if (!let_go_timer->isActive())
        let_go();
}

void PinWindow::let_go() {
    const qsizetype total = picture_line * picture_size.height();
    if (picture.isNull() || pack_timer->isActive() || packed_bytes != total)
        return;
    picture = QImage();
    release_free_memory();
}

PinBoard::PinBoard(QObject *parent) : QObject(parent) {}

PinBoard::~PinBoard() {
    for (const QPointer<PinWindow> &pin : std::as_const(pins))
        delete pin.data();
}

PinWindow *PinBoard::pin(const QImage &image, const QRect &place) {
    auto *window = new PinWindow(image, place);
    pins.append(window);
    connect(window, &PinWindow::notice, this, &PinBoard::notice);
    connect(window, &PinWindow::close_all_requested, this, &PinBoard::close_all, Qt::QueuedConnection);
    connect(window, &QObject::destroyed, this, [this, window] {
        pins.removeIf([window](const QPointer<PinWindow> &p) { return p.isNull() || p.data() == window; });
        emit pin_closed();
    });
    window->show_front();
    return window;
}

void PinBoard::close_all() {
    for (const QPointer<PinWindow> &pin : QList<QPointer<PinWindow>>(pins))
        if (pin)
            pin->close();
}

} // namespace vexmira
