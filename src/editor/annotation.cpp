/*
 * Draws annotation records onto images, finds the record under a point and makes moved copies of
 * records. Painting goes through one dispatcher over the variant, except for blurs, which work on
 * the finished pixels beneath them and so cannot share an open painter. Lists are applied in
 * order, so later records cover earlier ones, and hit testing walks the same list backwards.
 * Drawing and measuring text use the same resolved font, which keeps the bounds in step with the
 * picture.
 */
#include "editor/annotation.h"

#include "core/rounding.h"
#include "editor/tools.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexmira {

namespace {

// Joins several lambdas into one visitor, so that std::visit picks the case by record type. The
// visitors here have no catch-all case: a record type added to the variant does not compile until
// each of them handles it.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// With BADGE_SIZE 32 the circle's square starts 16 pixels left of and above the centre, and the
// number is centred in that same square.
void draw_badge(QPainter &painter, QPoint center, int number) {
    const QRect square(center.x() - BADGE_SIZE / 2, center.y() - BADGE_SIZE / 2, BADGE_SIZE, BADGE_SIZE);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(RED);
    painter.drawEllipse(square);
    QFont font(QGuiApplication::font().family(), BADGE_FONT_POINTS, QFont::Bold);
    painter.setFont(drawing_font(font));
    painter.setPen(Qt::white);
    painter.drawText(square, Qt::AlignCenter, QString::number(number));
}

// The rectangle spanned by two points, both included.
QRect spanned(QPoint a, QPoint b) {
    // Sorting the coordinates makes the order of the points irrelevant: (10, 5) and (4, 9) give x
    // from 4 to 10 and y from 5 to 9, a width of 7 and a height of 5.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// Shrinks the region with smoothing, which averages its pixels, then enlarges it without
// smoothing, so that each small pixel becomes a flat block. A region of 140 by 30 shrinks to 10 by
// 2 and comes back as blocks 14 wide and 15 high.
void pixelate(QImage &target, const QRect &rect) {
    // Clipped to the image first, because a copy reaching past the edge would bring blank pixels
    // into the averages.
    const QRect region = rect.normalized().intersected(target.rect());
    if (region.isEmpty())
        return;
    const QImage beneath = target.copy(region);
    // A side shorter than BLUR_BLOCK divides to 0, and scaling to 0 would give a null image; one
    // pixel is the least.
    const QImage small =
        beneath.scaled(std::max(1, region.width() / BLUR_BLOCK), std::max(1, region.height() / BLUR_BLOCK),
                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage blocks = small.scaled(region.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QPainter painter(&target);
    // The blocks replace what lies beneath, also where it is translucent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(region.topLeft(), blocks);
}

} // namespace

// A blur paints nothing here, since it has to read pixels back from the image; lists that may hold
// one must go through apply_actions.
void paint_action(QPainter &painter, const Action &action) {
    painter.save();
    std::visit(Overloaded{
                   [&](const GraphicAction &a) { painter.drawImage(a.top_left, a.image); },
                   [&](const ArrowAction &a) { draw_arrow(painter, a.start, a.end, a.color); },
                   [&](const RectangleAction &a) {
                       painter.setPen(tool_pen(Tool::Rectangle, a.color));
                       // Clears any brush the caller's painter brought along, which would fill the
                       // shape instead of outlining it.
                       painter.setBrush(Qt::NoBrush);
                       painter.drawRect(a.rect);
                   },
                   [&](const CircleAction &a) {
                       painter.setPen(tool_pen(Tool::Circle, a.color));
                       painter.setBrush(Qt::NoBrush);
                       painter.drawEllipse(a.rect);
                   },
                   [&](const LineAction &a) {
                       painter.setPen(tool_pen(Tool::Line, a.color));
                       painter.drawLine(a.start, a.end);
                   },
                   [&](const TextAction &a) {
                       painter.setPen(tool_pen(Tool::Text, a.color));
                       painter.setFont(drawing_font(a.font));
                       painter.drawText(a.anchor, a.text);
                   },
                   [&](const NumberAction &a) { draw_badge(painter, a.center, a.number); },
                   [&](const RedactAction &a) { painter.fillRect(a.rect.normalized(), Qt::black); },
                   [&](const BlurAction &) {},
               },
               action);
    painter.restore();
}

bool is_selectable(const Action &action) {
    return !std::holds_alternative<BlurAction>(action) && !std::holds_alternative<RedactAction>(action);
}

Action copy_action(const Action &action) {
    // Every field is a value type; QString, QFont and QImage copy on write, so the copy is independent.
    return action;
}

// Steps back from the tip along the arrow's unit vector, then sideways along its perpendicular.
// For an arrow from (0, 0) to (100, 0) the step back is 18 and the step aside 9.9, which puts the
// corners at (82, 10) and (82, -10).
std::optional<std::pair<QPoint, QPoint>> arrow_head_corners(QPoint start, QPoint end) {
    const double dx = end.x() - start.x();
    const double dy = end.y() - start.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    // With whole coordinates only equal end points are closer than 1, so this also keeps the
    // divisions below from dividing by zero.
    if (length < 1)
        return std::nullopt;
    const double ux = dx / length;
    const double uy = dy / length;
    const double back = ARROW_HEAD_LENGTH;
    const double half = ARROW_HEAD_LENGTH * ARROW_HEAD_WIDTH_RATIO;
    const QPoint left(round_even(end.x() - back * ux - half * uy),
                      round_even(end.y() - back * uy + half * ux));
    const QPoint right(round_even(end.x() - back * ux + half * uy),
                       round_even(end.y() - back * uy - half * ux));
    return std::make_pair(left, right);
}

void draw_arrow(QPainter &painter, QPoint start, QPoint end, std::optional<QColor> color) {
    const QColor c = color.value_or(RED);
    painter.setPen(tool_pen(Tool::Arrow, c));
    // The brush fills the head; the shaft, being a line, is drawn by the pen alone.
    painter.setBrush(c);
    painter.drawLine(start, end);
    const auto corners = arrow_head_corners(start, end);
    if (!corners)
        return;
    const QPoint head[3] = {end, corners->first, corners->second};
    painter.drawPolygon(head, 3);
}

void apply_action(const Action &action, QImage &target) {
    // Goes through the list version so that a single blur gets the same special handling.
    apply_actions(QList<Action>{action}, target);
}

void apply_actions(const QList<Action> &actions, QImage &target, qsizetype first) {
    // One painter serves a run of actions; a blur closes it, since it reads the pixels drawn so far.
    std::optional<QPainter> painter;
    // A negative index counts as 0, and one at or past the end of the list draws nothing.
    for (qsizetype i = std::max<qsizetype>(first, 0); i < actions.size(); ++i) {
        const Action &action = actions[i];
        if (const auto *blur = std::get_if<BlurAction>(&action)) {
            // An image takes only one active painter at a time, and pixelate opens its own on the
            // same target, so this one must be closed first.
            painter.reset();
            pixelate(target, blur->rect);
            continue;
        }
        if (!painter) {
            painter.emplace(&target);
            // Render hints end with their painter, so each newly opened one needs this again.
            painter->setRenderHint(QPainter::Antialiasing, true);
        }
        paint_action(*painter, action);
    }
}

QImage render_composite(const QImage &base, const QList<Action> &actions) {
    QImage composite = base.copy();
    apply_actions(actions, composite);
    return composite;
}

// When `first` is above 0, `base` must already show the actions before it, because they are
// skipped here.
void render_composite_into(QImage &target, const QImage &base, const QList<Action> &actions,
                           qsizetype first) {
    // The whole buffer is copied at once, row padding included, so the row lengths must agree as
    // well as size and format. A target that shares its pixels is left out because writing to it
    // would first duplicate a buffer that is about to be overwritten.
    if (!base.isNull() && target.isDetached() && target.size() == base.size() &&
        target.format() == base.format() && target.bytesPerLine() == base.bytesPerLine()) {
        std::memcpy(target.bits(), base.constBits(), static_cast<size_t>(base.sizeInBytes()));
        // The raw copy carries pixels only, so the resolution is set by hand; the other branch
        // gets it with the image copy.
        target.setDotsPerMeterX(base.dotsPerMeterX());
        target.setDotsPerMeterY(base.dotsPerMeterY());
    } else {
        target = base.copy();
    }
    apply_actions(actions, target, first);
}

// Boxes are normalised before the margin is added, because on a box of negative width the margin
// would work inwards. A box from x 10 to x 30 gets bounds from 3 to 37; a badge of 32 pixels sits
// in a square of 40, 4 pixels clear on each side.
QRect action_bounds(const Action &action) {
    return std::visit(
        Overloaded{
            [](const GraphicAction &a) { return QRect(a.top_left, a.image.size()); },
            [](const RectangleAction &a) { return a.rect.normalized().adjusted(-7, -7, 7, 7); },
            [](const CircleAction &a) { return a.rect.normalized().adjusted(-7, -7, 7, 7); },
            [](const ArrowAction &a) { return spanned(a.start, a.end).adjusted(-10, -10, 10, 10); },
            [](const LineAction &a) { return spanned(a.start, a.end).adjusted(-10, -10, 10, 10); },
            [](const TextAction &a) {
                const QFontMetrics metrics(drawing_font(a.font));
                // The metrics measure from the start of the baseline, so the box lies mostly above
                // zero until it is moved to the anchor.
                return metrics.boundingRect(a.text).translated(a.anchor).adjusted(-8, -8, 8, 8);
            },
            [](const NumberAction &a) { return QRect(a.center - QPoint(20, 20), QSize(40, 40)); },
            [](const BlurAction &) { return QRect(); },
            [](const RedactAction &) { return QRect(); },
        },
        action);
}

namespace {

// True when `p` lies within HIT_DISTANCE of the segment a-b. Computed in whole numbers, so a point
// exactly HIT_DISTANCE away counts as a hit without rounding doubt.
bool near_segment(QPoint p, QPoint a, QPoint b) {
    const std::int64_t abx = b.x() - a.x(), aby = b.y() - a.y();
    const std::int64_t apx = p.x() - a.x(), apy = p.y() - a.y();
    const std::int64_t limit = std::int64_t(HIT_DISTANCE) * HIT_DISTANCE;
    const std::int64_t length2 = abx * abx + aby * aby;
    // The dot product tells where the foot of the perpendicular falls: at 0 or less it lies before
    // a, at length2 or more beyond b, and then the nearest point is that end. A segment of zero
    // length has a dot product of 0 and is measured as the point a.
    const std::int64_t dot = apx * abx + apy * aby;
    if (dot <= 0 || length2 == 0)
        return apx * apx + apy * apy <= limit;
    if (dot >= length2) {
        const std::int64_t bpx = p.x() - b.x(), bpy = p.y() - b.y();
        return bpx * bpx + bpy * bpy <= limit;
    }
    // For a = (0, 0), b = (100, 0) and p = (50, 12) the cross product is -1200; its square,
    // 1440000, equals 144 * 10000, so the point still counts as a hit. At (50, 13) the square is
    // 1690000 and it misses.
    const std::int64_t cross = apx * aby - apy * abx;
    // distance² = cross² / length2; compare without dividing. The values stay far below 2^63 for
    // coordinates within the canvas limit.
    return static_cast<long double>(cross) * cross <= static_cast<long double>(limit) * length2;
}

} // namespace

std::optional<int> hit_test(const QList<Action> &actions, QPoint point) {
    // Starts at the end of the list, since what was drawn last lies on top.
    for (qsizetype i = actions.size() - 1; i >= 0; --i) {
        const Action &action = actions[i];
        if (!is_selectable(action))
            continue;
        if (!action_bounds(action).contains(point))
            continue;
        // The box of a slanted arrow or line has large empty corners, so these two kinds must also
        // pass the distance test; a miss goes on to the records beneath.
        if (const auto *arrow = std::get_if<ArrowAction>(&action)) {
            if (!near_segment(point, arrow->start, arrow->end))
                continue;
        } else if (const auto *line = std::get_if<LineAction>(&action)) {
            if (!near_segment(point, line->start, line->end))
                continue;
        }
        return static_cast<int>(i);
    }
    return std::nullopt;
}

// Each case takes its record by value, so the shift changes a copy and the caller's record stays
// as it was.
Action translated(const Action &action, QPoint delta) {
    return std::visit(Overloaded{
                          [&](ArrowAction a) -> Action {
                              a.start += delta;
                              a.end += delta;
                              return a;
                          },
                          [&](LineAction a) -> Action {
                              a.start += delta;
                              a.end += delta;
                              return a;
                          },
                          [&](RectangleAction a) -> Action {
                              a.rect.translate(delta);
                              return a;
                          },
                          [&](CircleAction a) -> Action {
                              a.rect.translate(delta);
                              return a;
                          },
                          [&](TextAction a) -> Action {
                              a.anchor += delta;
                              return a;
                          },
                          [&](NumberAction a) -> Action {
                              a.center += delta;
                              return a;
                          },
                          [&](GraphicAction a) -> Action {
                              a.top_left += delta;
                              return a;
                          },
                          [&](BlurAction a) -> Action { return a; },
                          [&](RedactAction a) -> Action { return a; },
                      },
                      action);
}

QFont drawing_font(const QFont &font) {
    QFont resolved = font;
    // A font whose size was set in pixels reports a point size of -1 and is kept as it is. 18
    // points become 24 pixels, and tiny sizes are held at 1 because a pixel size of 0 is not
    // valid.
    if (font.pointSizeF() > 0)
        resolved.setPixelSize(std::max(1, round_even(font.pointSizeF() * 96.0 / 72.0)));
    return resolved;
}

} // namespace vexmira
