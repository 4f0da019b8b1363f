#include "capture/region_selector.h"

#include "core/rounding.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace vexmira {

namespace {
const QColor DIM(0, 0, 0, 120);
const QColor LABEL_FILL(20, 20, 20, 210);
constexpr int MIN_SIDE = 4;

QPoint event_point(const QMouseEvent *event) {
    const QPointF p = event->position();
    return QPoint(round_even(p.x()), round_even(p.y()));
}

// The one-pixel frame a selection's outline covers.
QRegion outline_of(const QRect &sel) {
    return QRegion(sel).subtracted(QRegion(sel.adjusted(1, 1, -1, -1)));
}

// Copies the part of `pixmap` (drawn over the whole overlay) that falls in `area`, dimmed with `dim`
// when it is set. Only `area` is blended, so a small repaint costs little even on a large desktop.
void blit(QPainter &p, const QRegion &area, const QPixmap &pixmap, const std::optional<QColor> &dim) {
    for (const QRect &r : area) {
        p.setClipRect(r);
        p.drawPixmap(0, 0, pixmap);
        if (dim)
            p.fillRect(r, *dim);
    }
    p.setClipping(false);
}
} // namespace

QRect label_box(const QFontMetrics &fm, const QString &text, const QPoint &anchor, bool centred,
                int area_height) {
    QRect box(0, 0, fm.horizontalAdvance(text) + 16, fm.height() + 8);
    if (centred)
        box.moveCenter(anchor);
    else
        box.moveTopRight(anchor);
    box.moveTop(std::min(box.top(), area_height - box.height() - 4));
    box.moveLeft(std::max(box.left(), 4));
    return box;
}

QRect selection_between(const QPoint &a, const QPoint &b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

RegionSelector::RegionSelector(const QPixmap &background, const QRect &virt_, const QString &hint_)
    : QWidget(nullptr, OVERLAY_FLAGS), bg(background), dpr(background.devicePixelRatio()), virt(virt_),
      hint(hint_) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Every pixel is painted from the snapshot: no need to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setGeometry(virt);
}

void RegionSelector::restart(const QPixmap &background, const QRect &virt_, const QString &hint_) {
    bg = background;
    dpr = background.devicePixelRatio();
    virt = virt_;
    hint = hint_;
    origin.reset();
    current.reset();
    answered = false;
    // A changed screen layout moves and resizes the window; the whole of it is painted anew.
    setGeometry(virt);
    update();
}

bool RegionSelector::is_open() const {
    return isVisible() && !answered;
}

void RegionSelector::start() {
    show();
    raise();
    activateWindow();
    grabKeyboard();
}

std::optional<QRect> RegionSelector::selection() const {
    if (!origin || !current)
        return std::nullopt;
    return selection_between(*origin, *current);
}

QString RegionSelector::size_text() const {
    const auto sel = selection();
    if (!sel)
        return {};
    return QString::number(round_even(sel->width() * dpr)) + QStringLiteral(" \u00d7 ") +
           QString::number(round_even(sel->height() * dpr));
}

QFont RegionSelector::label_font() {
    QFont font;
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

QPoint RegionSelector::hint_anchor() const {
    QRect primary;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        primary = screen->geometry().translated(-virt.topLeft());
    return QPoint(primary.center().x(), primary.top() + 40);
}

QPoint RegionSelector::size_anchor(const QRect &sel) const {
    return sel.bottomRight() + QPoint(-4, 6);
}

QRect RegionSelector::label_rect() const {
    const QFontMetrics fm(label_font(), this);
    if (const auto sel = selection())
        return label_box(fm, size_text(), size_anchor(*sel), false, height());
    return label_box(fm, hint, hint_anchor(), true, height());
}

void RegionSelector::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    // Only the region asked for is painted (the whole overlay once, then what a drag changed): the
    // snapshot, dimmed outside the selection.
    const auto sel = selection();
    const QRegion area = event->region();
    QRegion outside = area;
    if (sel)
        outside -= QRegion(*sel);
    blit(p, outside, bg, DIM);
    if (sel)
        blit(p, area.intersected(*sel), bg, std::nullopt);

    p.setFont(label_font());
    if (sel) {
        p.setPen(QPen(ACCENT, 1));
        p.setBrush(Qt::NoBrush);
        // The line covers the selection's outermost pixels.
        p.drawRect(sel->adjusted(0, 0, -1, -1));
        _label(p, size_text(), size_anchor(*sel), false);
    } else if (!hint.isEmpty()) {
        _label(p, hint, hint_anchor(), true);
    }
}

void RegionSelector::update_changed(const std::optional<QRect> &before_sel, const QRect &before_label) {
    const auto sel = selection();
    // Inside both selections (away from their outlines) and outside both, nothing changes.
    QRegion changed = QRegion(before_sel.value_or(QRect())).xored(QRegion(sel.value_or(QRect())));
    if (before_sel)
        changed += outline_of(*before_sel);
    if (sel)
        changed += outline_of(*sel);
    changed += before_label.adjusted(-1, -1, 1, 1);
    changed += label_rect().adjusted(-1, -1, 1, 1);
    update(changed);
}

void RegionSelector::_label(QPainter &p, const QString &text, const QPoint &anchor, bool centred) {
    const QRect box = label_box(QFontMetrics(p.font(), this), text, anchor, centred, height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(LABEL_FILL);
    p.drawRoundedRect(box, 5, 5);
    p.restore();
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

void RegionSelector::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        _cancel();
    } else if (event->button() == Qt::LeftButton) {
        const auto before = selection();
        const QRect before_label = label_rect();
        origin = current = event_point(event);
        update_changed(before, before_label);
    }
}

void RegionSelector::mouseMoveEvent(QMouseEvent *event) {
    if (!origin)
        return;
    const auto before = selection();
    const QRect before_label = label_rect();
    current = event_point(event);
    if (selection() != before)
        update_changed(before, before_label);
}

void RegionSelector::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !origin)
        return;
    current = event_point(event);
    const QRect sel = *selection();
    if (sel.width() < MIN_SIDE || sel.height() < MIN_SIDE) {
        _cancel(); // a click without a drag
        return;
    }
    if (answered)
        return;
    answered = true;
    close();
    emit selected(sel);
}

void RegionSelector::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape)
        _cancel();
}

void RegionSelector::_cancel() {
    if (answered)
        return;
    answered = true;
    close();
    emit cancelled();
}

void RegionSelector::closeEvent(QCloseEvent *event) {
    releaseKeyboard();
    if (!answered) {
        // Closed from outside (a window manager, the program quitting): that is a cancellation.
        answered = true;
        emit cancelled();
    }
    bg = QPixmap();
    QWidget::closeEvent(event);
}

} // namespace vexmira
