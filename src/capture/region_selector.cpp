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

// The band repainted where a selection's outline lies: its one-pixel line and two more pixels on either
// side. At a fractional scale the line's device pixels do not fall on whole logical pixels, and a
// one-pixel band rounded to device pixels can miss some of them, leaving an old line behind.
QRegion outline_of(const QRect &sel) {
    return QRegion(sel.adjusted(-2, -2, 2, 2)).subtracted(QRegion(sel.adjusted(3, 3, -3, -3)));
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

// A window of the overlay on one more screen: it paints its part and hands the pointer and the keys
// to the overlay, in overlay coordinates.
class OverlayPane : public QWidget {
public:
    explicit OverlayPane(RegionSelector *owner_) : QWidget(nullptr, OVERLAY_FLAGS), owner(owner_) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
    }
    QRect pane;
    QScreen *screen_of_pane = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override { owner->_paint(this, pane, event->region()); }
    void mousePressEvent(QMouseEvent *event) override {
        owner->_press(event_point(event) + pane.topLeft(), event->button());
    }
    void mouseMoveEvent(QMouseEvent *event) override { owner->_move(event_point(event) + pane.topLeft()); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        owner->_release(event_point(event) + pane.topLeft(), event->button());
    }
    void keyPressEvent(QKeyEvent *event) override { owner->keyPressEvent(event); }
    void closeEvent(QCloseEvent *event) override {
        // Closed from outside while the overlay is open: the whole overlay is cancelled.
        if (owner->is_open())
            owner->_cancel();
        QWidget::closeEvent(event);
    }

private:
    RegionSelector *owner;
};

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
    _layout();
}

RegionSelector::~RegionSelector() = default;

void RegionSelector::set_per_screen(bool on) {
    per_screen = on;
}

QList<QPair<QWidget *, QRect>> RegionSelector::windows() const {
    QList<QPair<QWidget *, QRect>> list{{const_cast<RegionSelector *>(this), pane}};
    for (const auto &other : others)
        list.append({other.get(), other->pane});
    return list;
}

void RegionSelector::_layout() {
    if (!per_screen) {
        // One window over the whole virtual desktop.
        pane = QRect(QPoint(0, 0), virt.size());
        pane_screen = nullptr;
        others.clear();
        setGeometry(virt);
        return;
    }
    // One window per screen; this one takes the primary screen, which shows the hint.
    QList<QScreen *> screens = QGuiApplication::screens();
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    if (screens.isEmpty()) {
        pane = QRect(QPoint(0, 0), virt.size());
        pane_screen = nullptr;
        others.clear();
        setGeometry(virt);
        return;
    }
    others.resize(screens.size() - 1);
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen *screen = screens[i];
        const QRect part = screen->geometry().translated(-virt.topLeft());
        QWidget *window = this;
        if (i == 0) {
            pane = part;
            pane_screen = screen;
        } else {
            auto &other = others[size_t(i - 1)];
            if (!other)
                other = std::make_unique<OverlayPane>(this);
            other->pane = part;
            other->screen_of_pane = screen;
            window = other.get();
        }
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
}

void RegionSelector::restart(const QPixmap &background, const QRect &virt_, const QString &hint_) {
    bg = background;
    dpr = background.devicePixelRatio();
    virt = virt_;
    hint = hint_;
    origin.reset();
    current.reset();
    answered = false;
    // A changed screen layout moves and resizes the windows; the whole of them is painted anew.
    _layout();
    update();
    for (const auto &other : others)
        other->update();
}

bool RegionSelector::is_open() const {
    return isVisible() && !answered;
}

void RegionSelector::start() {
    if (!per_screen) {
        show();
    } else {
        for (const auto &other : others) {
            other->showFullScreen();
            other->raise();
        }
        showFullScreen();
    }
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

QRect RegionSelector::_label_area(const QPoint &point) const {
    if (per_screen)
        for (const auto &[window, part] : windows())
            if (part.contains(point))
                return part;
    return QRect(0, 0, width(), height());
}

QRect RegionSelector::_label_box(const QString &text, const QPoint &anchor, bool centred) const {
    const QFontMetrics fm(label_font(), this);
    // The size label stays on the screen of the selection's corner, the hint on the primary screen.
    const QRect area = _label_area(centred ? anchor : anchor - QPoint(-4, 6));
    return label_box(fm, text, anchor - area.topLeft(), centred, area.height()).translated(area.topLeft());
}

QRect RegionSelector::label_rect() const {
    if (const auto sel = selection())
        return _label_box(size_text(), size_anchor(*sel), false);
    return _label_box(hint, hint_anchor(), true);
}

void RegionSelector::paintEvent(QPaintEvent *event) {
    _paint(this, pane, event->region());
}

void RegionSelector::_paint(QWidget *target, const QRect &part, const QRegion &region) {
    QPainter p(target);
    // Painted in overlay coordinates: the window shows `part` of the overlay.
    p.translate(-part.topLeft());
    // Only the region asked for is painted (the whole overlay once, then what a drag changed): the
    // snapshot, dimmed outside the selection.
    const auto sel = selection();
    const QRegion area = region.translated(part.topLeft());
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
    update(changed.translated(-pane.topLeft()));
    for (const auto &other : others)
        other->update(changed.translated(-other->pane.topLeft()));
}

void RegionSelector::_label(QPainter &p, const QString &text, const QPoint &anchor, bool centred) {
    const QRect box = _label_box(text, anchor, centred);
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
    _press(event_point(event) + pane.topLeft(), event->button());
}

void RegionSelector::mouseMoveEvent(QMouseEvent *event) {
    _move(event_point(event) + pane.topLeft());
}

void RegionSelector::mouseReleaseEvent(QMouseEvent *event) {
    _release(event_point(event) + pane.topLeft(), event->button());
}

void RegionSelector::_press(const QPoint &point, Qt::MouseButton button) {
    if (button == Qt::RightButton) {
        _cancel();
    } else if (button == Qt::LeftButton) {
        const auto before = selection();
        const QRect before_label = label_rect();
        origin = current = point;
        update_changed(before, before_label);
    }
}

void RegionSelector::_move(const QPoint &point) {
    if (!origin)
        return;
    const auto before = selection();
    const QRect before_label = label_rect();
    current = point;
    if (selection() != before)
        update_changed(before, before_label);
}

void RegionSelector::_release(const QPoint &point, Qt::MouseButton button) {
    if (button != Qt::LeftButton || !origin)
        return;
    current = point;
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
    for (const auto &other : others)
        other->hide();
    if (!answered) {
        // Closed from outside (a window manager, the program quitting): that is a cancellation.
        answered = true;
        emit cancelled();
    }
    bg = QPixmap();
    QWidget::closeEvent(event);
}

} // namespace vexmira
