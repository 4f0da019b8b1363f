// Rendering, bounds and hit testing of the annotation records.

#include "editor/annotation.h"
#include "editor/annotation_canvas.h"

#include <QPainter>
#include <QtTest>

using namespace vexmira;

// Paints annotation actions onto small generated pictures and reads pixels back, and compares
// corners, bounds and hit indices with values worked out by hand. Qt Test runs the private slots
// of AnnotationTest; a slot ending in _data fills a table first, and its namesake then runs once
// per row and fetches the columns by name. The two metatypes declared here let lists of actions
// and optional indices be such columns. The tests share no state: pictures are built afresh by the
// helpers, and the comparison helpers tell changed pixels from untouched ones.
Q_DECLARE_METATYPE(QList<vexmira::Action>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// A picture where every pixel differs from its neighbours, so any change or pixelation shows.
QImage noise_image(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run, so a failing pixel can be reproduced.
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on; a signed type
            // would overflow.
            seed = seed * 1103515245u + 12345u;
            // The shift drops the low 8 bits, which repeat soonest in such a generator, and leaves
            // 24 bits for red, green and blue. The top byte is the opaque alpha.
            image.setPixel(x, y, 0xff000000u | (seed >> 8));
        }
    return image;
}

QImage white_image(int width, int height) {
    // A QImage made from a size starts with undefined pixels, so the fill is required before
    // anything is compared with white.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// True when every pixel of `rect` in `image` has one colour.
bool uniform(const QImage &image, const QRect &rect) {
    // The top-left pixel is read before the loops, so the rectangle must lie inside the image.
    // QRect::bottom() and right() are the last row and column within the rectangle, hence the
    // inclusive loops.
    const QRgb first = image.pixel(rect.topLeft());
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// Both images need the same size, since b is read at a's coordinates. Pixels inside `changed` are
// skipped, not required to differ. An empty QRect() contains no point, so passing one compares the
// whole picture.
bool same_outside(const QImage &a, const QImage &b, const QRect &changed) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!changed.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// The tolerance applies to each channel separately and includes its limit: with 8, a red of 247
// still matches 255 and 246 does not. Alpha is ignored.
bool near_color(QRgb pixel, const QColor &color, int tolerance = 8) {
    return std::abs(qRed(pixel) - color.red()) <= tolerance &&
           std::abs(qGreen(pixel) - color.green()) <= tolerance &&
           std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

} // namespace

class AnnotationTest : public QObject {
    Q_OBJECT

private slots:
    void fresh_canvas_shows_its_image_exactly();
    void arrow_head_corners_data();
    void arrow_head_corners();
    void zero_length_arrow_has_no_head();
    void blur_pixelates_only_inside_the_image_data();
    void blur_pixelates_only_inside_the_image();
    void blur_makes_blocks_of_fourteen_pixels();
    void blur_covers_earlier_actions_only();
    void badges_stay_red_and_white();
    void redaction_is_opaque_black();
    void text_rises_from_its_anchor();
    void hit_test_data();
    void hit_test();
    void bounds_data();
    void bounds();
    void translated_moves_every_point();
    void drawing_ignores_the_image_resolution();
};

void AnnotationTest::fresh_canvas_shows_its_image_exactly() {
    const QImage image = noise_image(64, 48);
    AnnotationCanvas canvas(image);
    QCOMPARE(canvas.size(), image.size());
    QCOMPARE(canvas.result(), image);
    // The widget is painted through its own paint path here, while result() is compared above. The
    // grabbed pixmap may use another pixel format, so it is converted before the comparison. At a
    // device pixel ratio other than 1 the grab would have another size.
    QCOMPARE(canvas.grab().toImage().convertToFormat(QImage::Format_RGB32), image);
}

void AnnotationTest::arrow_head_corners_data() {
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<QPoint>("left");
    QTest::addColumn<QPoint>("right");
    // 9.9 px half-width rounds to 10; the rear corners lie 18 px behind the tip.
    QTest::newRow("rightwards") << QPoint(0, 0) << QPoint(100, 0) << QPoint(82, 10) << QPoint(82, -10);
    // The direction is (0, -1), so the point 18 px behind the tip is (50, 18) and the half-width
    // runs along x. With y growing downwards, `left` is the corner at the right hand of someone
    // travelling along the arrow; the rightwards row has the same sense, with `left` at y 10.
    QTest::newRow("upwards") << QPoint(50, 100) << QPoint(50, 0) << QPoint(60, 18) << QPoint(40, 18);
    // ux 0.6, uy 0.8: left (11.28, 31.54), right (27.12, 19.66).
    QTest::newRow("diagonal") << QPoint(0, 0) << QPoint(30, 40) << QPoint(11, 32) << QPoint(27, 20);
    // One pixel long: the full head all the same.
    QTest::newRow("one pixel") << QPoint(50, 50) << QPoint(51, 50) << QPoint(33, 60) << QPoint(33, 40);
}

void AnnotationTest::arrow_head_corners() {
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    QFETCH(QPoint, left);
    QFETCH(QPoint, right);
    // The namespace is spelled out because this slot has the same name and would hide the free
    // function.
    const auto corners = vexmira::arrow_head_corners(start, end);
    // QVERIFY leaves the slot on failure, so the corners below are not dereferenced when there are
    // none.
    QVERIFY(corners);
    QCOMPARE(corners->first, left);
    QCOMPARE(corners->second, right);

    // The head is drawn: the middle of the triangle is filled with the arrow's colour.
    QImage target = white_image(160, 160);
    const QPoint shift(30, 30); // keep every corner inside the picture
    apply_action(ArrowAction{start + shift, end + shift, Qt::blue}, target);
    // Three points are summed and each is moved by the shift, hence three times the shift. For the
    // rightwards row, (264 + 90, 0 + 90) / 3 gives (118, 30).
    const QPoint centroid = (end + left + right + 3 * shift) / 3;
    QVERIFY(near_color(target.pixel(centroid), Qt::blue));
}

void AnnotationTest::zero_length_arrow_has_no_head() {
    // Equal ends give no direction for a head to point in, so the result must be empty, not a pair
    // of arbitrary corners.
    QVERIFY(!vexmira::arrow_head_corners(QPoint(40, 40), QPoint(40, 40)));
    QImage target = white_image(100, 100);
    apply_action(ArrowAction{QPoint(50, 50), QPoint(50, 50), Qt::blue}, target);
    // At most the round dot of the 5 px pen: nothing further from the point, where a head would be.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (std::hypot(x + 0.5 - 50, y + 0.5 - 50) > 4)
                QCOMPARE(target.pixel(x, y), qRgb(255, 255, 255));
}

void AnnotationTest::blur_pixelates_only_inside_the_image_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("inside");
    // 20 px are cut off at the left and top, so 48 px become 28.
    QTest::newRow("partly outside") << QRect(-20, -20, 48, 48) << QRect(0, 0, 28, 28);
    // The picture is 120 px wide, so of the columns 90 to 129 only 90 to 119 remain.
    QTest::newRow("past the right edge") << QRect(90, 10, 40, 28) << QRect(90, 10, 30, 28);
    QTest::newRow("wholly outside") << QRect(200, 200, 40, 40) << QRect();
}

void AnnotationTest::blur_pixelates_only_inside_the_image() {
    QFETCH(QRect, rect);
    QFETCH(QRect, inside);
    const QImage base = noise_image(120, 80);
    // The copy shares its pixels with base until it is drawn on, so base stays as the reference.
    QImage target = base;
    apply_action(BlurAction{rect}, target);
    QVERIFY(same_outside(base, target, inside));
    // An empty region would make the block size 0 below, and the last check would then compare a
    // pixel with itself and fail.
    if (inside.isEmpty()) {
        QCOMPARE(target, base);
        return;
    }
    // The clipped region is 28 or 30 px: blocks of 14 or 15 px from its own top-left corner.
    const int bw = inside.width() / std::max(1, inside.width() / BLUR_BLOCK);
    // The number of blocks is rounded down, so blocks grow to fill the region instead of leaving a
    // thin remainder: 30 px hold 2 blocks of 15. The minimum of 1 avoids a division by zero where
    // the region is smaller than a block.
    const int bh = inside.height() / std::max(1, inside.height() / BLUR_BLOCK);
    QVERIFY(uniform(target, QRect(inside.topLeft(), QSize(bw, bh))));
    // Uniform blocks alone would also pass if the whole region had become one colour; the next
    // block must differ.
    QVERIFY(target.pixel(inside.topLeft()) != target.pixel(inside.topLeft() + QPoint(bw, 0)));
}

void AnnotationTest::blur_makes_blocks_of_fourteen_pixels() {
    const QImage base = noise_image(120, 120);
    // 56 px square: 4 by 4 blocks of exactly 14 px.
    QImage square = base;
    apply_action(BlurAction{QRect(10, 10, 56, 56)}, square);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx)
            QVERIFY(uniform(square, QRect(10 + 14 * bx, 10 + 14 * by, 14, 14)));
    QVERIFY(square.pixel(10, 10) != square.pixel(24, 10));

    // Narrower and shorter than a block: one block across each such dimension.
    QImage narrow = base;
    // 9 / 14 rounds down to 0 and is raised to one block 9 px wide, while the height still gives
    // four rows.
    apply_action(BlurAction{QRect(10, 10, 9, 56)}, narrow);
    for (int by = 0; by < 4; ++by)
        QVERIFY(uniform(narrow, QRect(10, 10 + 14 * by, 9, 14)));
    QImage flat = base;
    apply_action(BlurAction{QRect(10, 10, 56, 5)}, flat);
    for (int bx = 0; bx < 4; ++bx)
        QVERIFY(uniform(flat, QRect(10 + 14 * bx, 10, 14, 5)));
    QImage tiny = base;
    apply_action(BlurAction{QRect(10, 10, 3, 3)}, tiny);
    QVERIFY(uniform(tiny, QRect(10, 10, 3, 3)));
}

void AnnotationTest::blur_covers_earlier_actions_only() {
    const QImage base = white_image(120, 120);
    const ArrowAction arrow{QPoint(15, 60), QPoint(100, 60), Qt::blue};
    // 112 px is exactly 8 blocks of 14, so the grid checked below has no stretched blocks.
    const BlurAction blur{QRect(0, 0, 112, 112)};

    // Actions are applied in list order, so the blur sees the arrow already painted.
    const QImage under = render_composite(base, {arrow, blur});
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx)
            QVERIFY(uniform(under, QRect(14 * bx, 14 * by, 14, 14)));
    // The blocks along the shaft carry some of its colour, but never the pure blue of the shaft.
    QVERIFY(qBlue(under.pixel(50, 57)) > qRed(under.pixel(50, 57)));
    // This pixel and the one above share the block of columns 42 to 55 and rows 56 to 69. The 5 px
    // shaft fills only about 5 of those 14 rows, and the rest is white, so the block must come out
    // clearly paler than the arrow.
    QVERIFY(!near_color(under.pixel(50, 60), Qt::blue));

    // In the other order the blur finds nothing but white, so the arrow keeps its exact colour and
    // no blue spreads to row 40.
    const QImage over = render_composite(base, {blur, arrow});
    QCOMPARE(over.pixel(50, 60), QColor(Qt::blue).rgb());
    QCOMPARE(over.pixel(50, 40), qRgb(255, 255, 255));
}

void AnnotationTest::badges_stay_red_and_white() {
    AnnotationCanvas canvas(white_image(120, 120));
    // Every tool is set to green, the number tool included, so a badge that took its colour from
    // the tool would show up in the count of green pixels.
    for (const ToolInfo &info : TOOL_TABLE)
        canvas.set_tool_color(info.tool, Qt::green);
    canvas.set_tool(Tool::Number);
    canvas.show();
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(canvas.actions().size(), 1);
    const QImage result = canvas.result();
    QCOMPARE(result.pixel(48, 60), RED.rgb());            // the disc, left of the digit
    QVERIFY(near_color(result.pixel(60, 44), Qt::white)); // the rim at the top
    int white = 0, green = 0;
    for (int y = 50; y < 70; ++y)
        for (int x = 54; x < 66; ++x) {
            // The comparison adds 1 or 0. The sampled box, 12 by 20 px around the click, lies
            // within the disc and holds the digit.
            white += near_color(result.pixel(x, y), Qt::white, 4);
            // Green must exceed both other channels by more than 40. Smoothed edges between red
            // and white do not count, as their green is no higher than their red, while a blend of
            // green and white would.
            green += qGreen(result.pixel(x, y)) > qRed(result.pixel(x, y)) + 40 &&
                     qGreen(result.pixel(x, y)) > qBlue(result.pixel(x, y)) + 40;
        }
    QVERIFY(white > 5); // the digit
    QCOMPARE(green, 0);
}

void AnnotationTest::redaction_is_opaque_black() {
    QImage target = noise_image(60, 60);
    const QImage before = target;
    apply_action(RedactAction{QRect(10, 12, 20, 8)}, target);
    QVERIFY(uniform(target, QRect(10, 12, 20, 8)));
    // The rectangle is already known to be uniform, so one black pixel proves all of it black.
    QCOMPARE(target.pixel(10, 12), qRgb(0, 0, 0));
    QVERIFY(same_outside(before, target, QRect(10, 12, 20, 8)));
}

void AnnotationTest::text_rises_from_its_anchor() {
    QImage target = white_image(200, 100);
    // The size and weight are fixed because the pixel thresholds below depend on them.
    QFont font(QStringLiteral("DejaVu Sans"), 18, QFont::Bold);
    apply_action(TextAction{QPoint(20, 60), QStringLiteral("HHH"), Qt::blue, font}, target);
    // The anchor's y, 60, splits the counts: row 59 is the last one above, and row 60 already
    // counts as below.
    int above = 0, below = 0, left = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (target.pixel(x, y) != qRgb(255, 255, 255)) {
                (y < 60 ? above : below)++;
                // Columns up to 18 count as left of the anchor at x 20, which leaves column 19
                // free for a smoothed edge.
                left += x < 19;
            }
    QVERIFY(above > 100);
    QCOMPARE(below, 0); // capitals stand on the baseline
    QCOMPARE(left, 0);
    // 18 points at 96 dpi are 24 px: capitals about 17 px high.
    QVERIFY(target.pixel(22, 45) != qRgb(255, 255, 255));
}

void AnnotationTest::hit_test_data() {
    QTest::addColumn<QList<Action>>("actions");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<std::optional<int>>("expected");
    // An empty optional means no hit and differs from 0, which is the first action in the list.
    const std::optional<int> none;
    // (30, 20) lies exactly 12 px from the segment (0,0)-(60,80); (37, 55) 13 px from (0,0)-(50,120).
    QTest::newRow("diagonal 12 px") << QList<Action>{LineAction{{0, 0}, {60, 80}, RED}} << QPoint(30, 20)
                                    << std::optional<int>(0);
    QTest::newRow("diagonal 13 px") << QList<Action>{LineAction{{0, 0}, {50, 120}, RED}} << QPoint(37, 55)
                                    << none;
    QTest::newRow("arrow 12 px") << QList<Action>{ArrowAction{{0, 0}, {60, 80}, RED}} << QPoint(30, 20)
                                 << std::optional<int>(0);
    QTest::newRow("arrow 13 px") << QList<Action>{ArrowAction{{0, 0}, {50, 120}, RED}} << QPoint(37, 55)
                                 << none;
    QTest::newRow("horizontal 10 px above")
        << QList<Action>{LineAction{{10, 50}, {110, 50}, RED}} << QPoint(60, 40) << std::optional<int>(0);
    // This point is within the 12 px that the diagonal rows accept, yet it misses. The line's
    // bounds grow by 10 px, to rows 40 to 60, and the point must lie inside them as well as near
    // the segment.
    QTest::newRow("horizontal 11 px above")
        << QList<Action>{LineAction{{10, 50}, {110, 50}, RED}} << QPoint(60, 39) << none;
    // Distance is measured to the segment's end: 119 is 9 px past 110 and inside the bounds, which
    // reach 120.
    QTest::newRow("beyond the end") << QList<Action>{LineAction{{10, 50}, {110, 50}, RED}} << QPoint(119, 50)
                                    << std::optional<int>(0);
    // With no length the segment is a point. (58, 58) is about 11.3 px away, and both coordinates
    // are within the 10 px growth.
    QTest::newRow("zero-length line")
        << QList<Action>{LineAction{{50, 50}, {50, 50}, RED}} << QPoint(58, 58) << std::optional<int>(0);
    // Both rectangles contain the point; the one drawn later, and so seen on top, is chosen.
    QTest::newRow("later wins") << QList<Action>{RectangleAction{{10, 10, 50, 50}, RED},
                                                 RectangleAction{{30, 30, 50, 50}, RED}}
                                << QPoint(40, 40) << std::optional<int>(1);
    QTest::newRow("earlier where only it lies")
        << QList<Action>{RectangleAction{{10, 10, 50, 50}, RED}, RectangleAction{{30, 30, 50, 50}, RED}}
        << QPoint(12, 12) << std::optional<int>(0);
    // Shapes drawn as outlines can be picked by their middle too, not only near the stroke.
    QTest::newRow("empty interior") << QList<Action>{CircleAction{{10, 10, 100, 100}, RED}} << QPoint(60, 60)
                                    << std::optional<int>(0);
    // The bounds grow by 7 px on each side, so the edge at 10 reaches 3; the next row tests 2,
    // just outside.
    QTest::newRow("grown edge") << QList<Action>{RectangleAction{{10, 10, 100, 100}, RED}} << QPoint(3, 3)
                                << std::optional<int>(0);
    QTest::newRow("outside grown edge")
        << QList<Action>{RectangleAction{{10, 10, 100, 100}, RED}} << QPoint(2, 3) << none;
    // The blur is passed over although it lies on top, and the index still refers to the full
    // list.
    QTest::newRow("blur over rectangle")
        << QList<Action>{RectangleAction{{10, 10, 50, 50}, RED}, BlurAction{{0, 0, 100, 100}}}
        << QPoint(30, 30) << std::optional<int>(0);
    QTest::newRow("redact over badge")
        << QList<Action>{NumberAction{{30, 30}, 1}, RedactAction{{0, 0, 100, 100}}} << QPoint(30, 30)
        << std::optional<int>(0);
    QTest::newRow("blur alone") << QList<Action>{BlurAction{{0, 0, 100, 100}}} << QPoint(30, 30) << none;
    QTest::newRow("redact alone") << QList<Action>{RedactAction{{0, 0, 100, 100}}} << QPoint(30, 30) << none;
    // A badge is tested by its square bounds, not its disc: this corner is about 27.6 px from the
    // centre, beyond the 20 px half-width.
    QTest::newRow("badge corner") << QList<Action>{NumberAction{{50, 50}, 1}} << QPoint(30, 69)
                                  << std::optional<int>(0);
    // The 40 px square from 30 ends at 69, so 70 is the first column outside.
    QTest::newRow("badge outside") << QList<Action>{NumberAction{{50, 50}, 1}} << QPoint(70, 50) << none;
    // A graphic is not grown: 10 px from 5 cover 5 to 14.
    QTest::newRow("graphic inside") << QList<Action>{GraphicAction{{5, 5}, white_image(10, 10)}}
                                    << QPoint(14, 14) << std::optional<int>(0);
    QTest::newRow("graphic outside") << QList<Action>{GraphicAction{{5, 5}, white_image(10, 10)}}
                                     << QPoint(15, 14) << none;
}

void AnnotationTest::hit_test() {
    QFETCH(QList<Action>, actions);
    QFETCH(QPoint, point);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(vexmira::hit_test(actions, point), expected);
}

void AnnotationTest::bounds_data() {
    // Each row wraps its single action in a list, which reuses the metatype declared for the hit
    // test table; bounds() takes the first element.
    QTest::addColumn<QList<Action>>("action");
    QTest::addColumn<QRect>("expected");
    // 7 px are added on every side: 10 - 7 = 3, 20 - 7 = 13, 30 + 14 = 44 and 40 + 14 = 54.
    QTest::newRow("rectangle") << QList<Action>{RectangleAction{{10, 20, 30, 40}, RED}}
                               << QRect(3, 13, 44, 54);
    QTest::newRow("circle") << QList<Action>{CircleAction{{10, 20, 30, 40}, RED}} << QRect(3, 13, 44, 54);
    // The start lies right of and below the end, so the bounds must sort the coordinates first:
    // (20, 10) to (50, 60), then 10 px more each way. A QRect built from two points includes both.
    QTest::newRow("arrow backwards") << QList<Action>{ArrowAction{{50, 60}, {20, 10}, RED}}
                                     << QRect(QPoint(10, 0), QPoint(60, 70));
    QTest::newRow("line") << QList<Action>{LineAction{{20, 10}, {50, 60}, RED}}
                          << QRect(QPoint(10, 0), QPoint(60, 70));
    QTest::newRow("number") << QList<Action>{NumberAction{{50, 50}, 7}} << QRect(30, 30, 40, 40);
    QTest::newRow("graphic") << QList<Action>{GraphicAction{{5, 6}, white_image(30, 20)}}
                             << QRect(5, 6, 30, 20);
    // Blur and redact report empty bounds, in keeping with the hit test, which does not select
    // them.
    QTest::newRow("blur") << QList<Action>{BlurAction{{5, 6, 30, 20}}} << QRect();
    QTest::newRow("redact") << QList<Action>{RedactAction{{5, 6, 30, 20}}} << QRect();
}

void AnnotationTest::bounds() {
    QFETCH(QList<Action>, action);
    QFETCH(QRect, expected);
    QCOMPARE(action_bounds(action.first()), expected);
}

void AnnotationTest::translated_moves_every_point() {
    const QPoint d(5, -3);
    // The expected value is wrapped in Action because QCOMPARE needs both sides to have one type.
    // The offset gives 1 + 5 = 6 and 2 - 3 = -1.
    QCOMPARE(translated(ArrowAction{{1, 2}, {3, 4}, RED}, d), Action(ArrowAction{{6, -1}, {8, 1}, RED}));
    QCOMPARE(translated(LineAction{{1, 2}, {3, 4}, RED}, d), Action(LineAction{{6, -1}, {8, 1}, RED}));
    // Only the corner moves; the width 3 and height 4 must survive.
    QCOMPARE(translated(RectangleAction{{1, 2, 3, 4}, RED}, d), Action(RectangleAction{{6, -1, 3, 4}, RED}));
    QCOMPARE(translated(CircleAction{{1, 2, 3, 4}, RED}, d), Action(CircleAction{{6, -1, 3, 4}, RED}));
    const QFont font;
    QCOMPARE(translated(TextAction{{1, 2}, "a", RED, font}, d), Action(TextAction{{6, -1}, "a", RED, font}));
    QCOMPARE(translated(NumberAction{{1, 2}, 3}, d), Action(NumberAction{{6, -1}, 3}));
    const QImage img = white_image(3, 3);
    QCOMPARE(translated(GraphicAction{{1, 2}, img}, d), Action(GraphicAction{{6, -1}, img}));
    // Blur and redact regions stay where they are whatever the offset.
    QCOMPARE(translated(BlurAction{{1, 2, 3, 4}}, d), Action(BlurAction{{1, 2, 3, 4}}));
    QCOMPARE(translated(RedactAction{{1, 2, 3, 4}}, d), Action(RedactAction{{1, 2, 3, 4}}));
}

void AnnotationTest::drawing_ignores_the_image_resolution() {
    // A picture saved at 72 dpi gets the same text and badge as one at 96 dpi, where its bounds say.
    QImage at72 = white_image(200, 100);
    // 2835 dots per metre are about 72 dpi and 3780 about 96. Qt turns point sizes into pixels by
    // the device's resolution, so without a correction 18 points would be 18 px here and 24 px on
    // the other picture.
    at72.setDotsPerMeterX(2835);
    at72.setDotsPerMeterY(2835);
    QImage at96 = white_image(200, 100);
    at96.setDotsPerMeterX(3780);
    at96.setDotsPerMeterY(3780);
    const QList<Action> actions{TextAction{{20, 60}, "Wq", Qt::blue, QFont("DejaVu Sans", 18)},
                                NumberAction{{150, 50}, 12}};
    const QImage a = render_composite(at72, actions);
    const QImage b = render_composite(at96, actions);
    // Equality of QImages covers the format and pixels but not the dots per metre, so the
    // differing resolutions do not disturb the comparison.
    QCOMPARE(a.convertToFormat(QImage::Format_RGB32).copy(), b.convertToFormat(QImage::Format_RGB32).copy());
    // Takes 8 px off each side of the text's bounds, so the loop checks the ink against a tighter
    // box, with 1 px allowed for smoothed edges.
    const QRect bounds = action_bounds(actions.first()).adjusted(8, 8, -8, -8);
    // The columns stop at 119 to leave out the badge, whose bounds start at 130.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            if (a.pixel(x, y) != qRgb(255, 255, 255))
                QVERIFY2(bounds.adjusted(-1, -1, 1, 1).contains(x, y),
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
}

// Supplies main() with a QApplication, which the canvas widget needs. The moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(AnnotationTest)
#include "annotation_test.moc"
