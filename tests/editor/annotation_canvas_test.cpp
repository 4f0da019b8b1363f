// Drawing, selecting, moving, the copy buffer, graphics, canvas size and undo on the real widget.

#include "editor/annotation_canvas.h"

#include "editor_test_support.h"
#include "modal.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// A picture of one colour with an alpha channel, premultiplied.
QImage premultiplied(int width, int height, const QColor &color) {
    return testing::filled(width, height, color, QImage::Format_ARGB32_Premultiplied);
}

// Sends a press, two moves and a release straight to the widget, so everything the canvas does in
// response has happened when drag() returns. The stop halfway makes the canvas handle more than
// one move per drag. With equal points it is a click with moves that go nowhere. Keep (0, 0) out
// of the arguments, because QTest takes a null point to mean the widget's centre.
void drag(AnnotationCanvas &canvas, QPoint from, QPoint to) {
    QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(&canvas, (from + to) / 2);
    QTest::mouseMove(&canvas, to);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
}

// Where each action stands: a rectangle's rectangle, a graphic's place and size.
QList<QRect> places(const AnnotationCanvas &canvas) {
    // Actions of other kinds are skipped, so an index in this list matches an index in actions()
    // just as long as the canvas holds rectangles and graphics alone. The sizes are in image
    // pixels.
    QList<QRect> out;
    for (const Action &action : canvas.actions()) {
        if (const auto *rect = std::get_if<RectangleAction>(&action))
            out.append(rect->rect);
        else if (const auto *graphic = std::get_if<GraphicAction>(&action))
            out.append(QRect(graphic->top_left, graphic->image.size()));
    }
    return out;
}

// A canvas with a rectangle at (40, 40, 60, 40), selected.
void add_selected_rectangle(AnnotationCanvas &canvas) {
    // The box runs from press to release without counting the release pixel: 100 - 40 = 60 wide
    // and 80 - 40 = 40 high. The click at (70, 60) hits the inside of the rectangle, not its edge.
    // On an empty canvas this leaves index 0 selected, the Select tool active and one undo step,
    // since selecting records none. Tests that count steps start from that 1.
    canvas.set_tool(Tool::Rectangle);
    drag(canvas, QPoint(40, 40), QPoint(100, 80));
    canvas.set_tool(Tool::Select);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills a table for the slot
// with the same name, which then runs once per row. Each test builds its own canvas, so no state
// passes between tests or rows and their order does not matter. A failed QCOMPARE or QVERIFY
// returns from the function it stands in.
class AnnotationCanvasTest : public QObject {
    Q_OBJECT

private slots:
    void every_release_leaves_one_undo_step_data();
    void every_release_leaves_one_undo_step();
    void drawn_actions_take_the_tool_style();
    void other_buttons_do_nothing();
    void text_dialog_data();
    void text_dialog();
    void badge_counter_only_counts_up();
    void move_takes_one_undo_step_on_release();
    void release_at_start_leaves_no_undo_step();
    void click_on_empty_canvas_clears_selection();
    void move_renders_like_a_full_rebuild();
    void keys_during_a_held_move_finish_it_first_data();
    void keys_during_a_held_move_finish_it_first();
    void paste_cascades_by_18_px();
    void nudges_and_delete_after_tool_change();
    void graphics_cascade_and_fit();
    void resize_graphic_data();
    void resize_graphic();
    void reorder_graphic();
    void resize_canvas_limits_data();
    void resize_canvas_limits();
    void shrink_then_undo_restores_the_cut_part();
    void undo_restores_size_and_contents();
    void outline_and_preview_stay_out_of_the_result();
    void preview_shows_what_the_release_draws_data();
    void preview_shows_what_the_release_draws();
    void colours_and_fonts_are_copied();
    void high_density_image_keeps_one_unit_per_pixel();
};

// The rows sit on both sides of the smallest size that is kept. Boxes need 3 px in both
// directions, so 2 x 10 is dropped although it is tall enough. Lines and arrows need only two
// different end points, and a number badge needs just a click.
void AnnotationCanvasTest::every_release_leaves_one_undo_step_data() {
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("added");
    QTest::newRow("rectangle click") << Tool::Rectangle << QPoint(50, 50) << QPoint(50, 50) << false;
    QTest::newRow("rectangle 3x3") << Tool::Rectangle << QPoint(50, 50) << QPoint(53, 53) << true;
    QTest::newRow("rectangle 2 wide") << Tool::Rectangle << QPoint(50, 50) << QPoint(52, 60) << false;
    QTest::newRow("rectangle 2 high") << Tool::Rectangle << QPoint(50, 50) << QPoint(60, 52) << false;
    // Dragging up and to the left counts by absolute size: (60, 60) to (40, 45) is a box of 20 x
    // 15.
    QTest::newRow("rectangle backwards") << Tool::Rectangle << QPoint(60, 60) << QPoint(40, 45) << true;
    QTest::newRow("circle 3x3") << Tool::Circle << QPoint(50, 50) << QPoint(53, 53) << true;
    QTest::newRow("circle 2x2") << Tool::Circle << QPoint(50, 50) << QPoint(52, 52) << false;
    QTest::newRow("blur 3x3") << Tool::Blur << QPoint(50, 50) << QPoint(47, 47) << true;
    QTest::newRow("blur 2 high") << Tool::Blur << QPoint(50, 50) << QPoint(90, 52) << false;
    QTest::newRow("redact 3x3") << Tool::Redact << QPoint(50, 50) << QPoint(53, 53) << true;
    QTest::newRow("redact 2 wide") << Tool::Redact << QPoint(50, 50) << QPoint(48, 90) << false;
    QTest::newRow("line no length") << Tool::Line << QPoint(50, 50) << QPoint(50, 50) << false;
    QTest::newRow("line 1 px") << Tool::Line << QPoint(50, 50) << QPoint(51, 50) << true;
    QTest::newRow("arrow no length") << Tool::Arrow << QPoint(50, 50) << QPoint(50, 50) << false;
    QTest::newRow("arrow 1 px") << Tool::Arrow << QPoint(50, 50) << QPoint(50, 49) << true;
    QTest::newRow("number click") << Tool::Number << QPoint(50, 50) << QPoint(50, 50) << true;
}

// The undo step and the changed signal come with the release itself, whether or not the drag was
// large enough to leave an action. The undo at the end must therefore bring the step count back to
// 0 for the dropped drawings too.
void AnnotationCanvasTest::every_release_leaves_one_undo_step() {
    QFETCH(Tool, tool);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(bool, added);
    const QImage base = white_image(120, 120);
    AnnotationCanvas canvas(base);
    canvas.show();
    QSignalSpy changed(&canvas, &AnnotationCanvas::changed);
    canvas.set_tool(tool);
    drag(canvas, press, release);
    QCOMPARE(canvas.actions().size(), added ? 1 : 0);
    // One step even when added is false, so undo after a drag that was too small takes back a step
    // with no visible change.
    QCOMPARE(canvas.undo_steps(), 1);
    QCOMPARE(changed.size(), 1);
    if (added)
        QCOMPARE(action_tool(canvas.actions().first()), std::optional<Tool>(tool));
    // Checks both directions: a kept action must change the picture, and a dropped one must leave
    // it identical to the base.
    if (tool != Tool::Blur) // a blur of plain white stays white
        QCOMPARE(canvas.result() != base, added);
    canvas.undo();
    QCOMPARE(canvas.actions().size(), 0);
    QCOMPARE(canvas.result(), base);
    QCOMPARE(canvas.undo_steps(), 0);
}

// Colours belong to a tool, so the blue set for lines must not reach the rectangle, which keeps
// its default.
void AnnotationCanvasTest::drawn_actions_take_the_tool_style() {
    AnnotationCanvas canvas(white_image(200, 200));
    canvas.show();
    canvas.set_tool_color(Tool::Line, Qt::blue);
    canvas.set_tool(Tool::Line);
    drag(canvas, QPoint(10, 20), QPoint(150, 120));
    canvas.set_tool(Tool::Rectangle);
    // Drawn from the top right to the bottom left, yet stored with its top left corner at (20, 10)
    // and a size of 100 - 20 = 80 by 60 - 10 = 50.
    drag(canvas, QPoint(100, 10), QPoint(20, 60));
    canvas.set_tool(Tool::Redact);
    drag(canvas, QPoint(30, 150), QPoint(60, 170));
    QCOMPARE(canvas.actions().size(), 3);
    QCOMPARE(canvas.actions()[0], Action(LineAction{QPoint(10, 20), QPoint(150, 120), Qt::blue}));
    QCOMPARE(canvas.actions()[1], Action(RectangleAction{QRect(20, 10, 80, 50), RED}));
    QCOMPARE(canvas.actions()[2], Action(RedactAction{QRect(30, 150, 30, 20)}));
    QCOMPARE(canvas.result().pixel(45, 160), qRgb(0, 0, 0));
    // The redaction covers rows 150 to 169, so row 181 must still be white.
    QCOMPARE(canvas.result().pixel(30, 181), qRgb(255, 255, 255));
    // An invalid colour or a tool without a colour changes nothing.
    canvas.set_tool_color(Tool::Line, QColor());
    canvas.set_tool_color(Tool::Blur, Qt::green);
    QCOMPARE(canvas.tool_color(Tool::Line), QColor(Qt::blue));
    QCOMPARE(canvas.tool_color(Tool::Blur), RED);
    QCOMPARE(canvas.tool_color(Tool::Text), YELLOW);
}

// The drag covers 40 x 40, which would be kept with the left button. Zero undo steps shows that
// the gesture is ignored as a whole, because even a left drag that draws nothing leaves a step.
void AnnotationCanvasTest::other_buttons_do_nothing() {
    AnnotationCanvas canvas(white_image(100, 100));
    canvas.show();
    canvas.set_tool(Tool::Rectangle);
    QTest::mousePress(&canvas, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseMove(&canvas, QPoint(50, 50));
    QTest::mouseRelease(&canvas, Qt::RightButton, {}, QPoint(50, 50));
    QCOMPARE(canvas.undo_steps(), 0);
    QCOMPARE(canvas.actions().size(), 0);
}

// Text is refused only when it has no characters at all. White space counts as text and is stored
// untrimmed.
void AnnotationCanvasTest::text_dialog_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("added");
    QTest::newRow("cancelled") << false << "Hello" << false;
    QTest::newRow("empty") << true << "" << false;
    QTest::newRow("white space") << true << "   " << true;
    QTest::newRow("text") << true << "Hello" << true;
}

void AnnotationCanvasTest::text_dialog() {
    QFETCH(bool, confirm);
    QFETCH(QString, text);
    QFETCH(bool, added);
    AnnotationCanvas canvas(white_image(300, 120));
    canvas.show();
    canvas.set_text_point_size(20);
    canvas.set_tool(Tool::Text);
    // The answer has to be lined up before the drag, because the dialog opens while the mouse
    // events are being handled and is already closed when drag() returns. The returned record then
    // holds the title and label that were seen.
    const auto seen = answer_modal(confirm ? text_value(text) : reject());
    drag(canvas, QPoint(30, 80), QPoint(200, 110)); // the release point plays no part
    QCOMPARE(seen->titles, QStringList{"Vexmira Text"});
    QCOMPARE(seen->texts, QStringList{"Text:"});
    // As with shapes that are too small, a cancelled or empty dialog still leaves one undo step.
    QCOMPARE(canvas.undo_steps(), 1);
    QCOMPARE(canvas.actions().size(), added ? 1 : 0);
    if (!added)
        return;
    const auto &action = std::get<TextAction>(canvas.actions().first());
    QCOMPARE(action.anchor, QPoint(30, 80));
    QCOMPARE(action.text, text);
    QCOMPARE(action.color, YELLOW);
    QCOMPARE(action.font.pointSize(), 20);
    QVERIFY(action.font.bold());
    // White space puts no ink on the picture, so the pixel checks below would find nothing to
    // count.
    if (text.trimmed().isEmpty())
        return;
    // Drawn above the baseline through the press point.
    const QImage result = canvas.result();
    // Counts the pixels that are not plain white and lie above the baseline at y = 80. Ink may
    // reach at most 7 rows below row 80, which leaves room for antialiasing and small overshoots,
    // while more than 50 pixels must be above it.
    int above = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x)
            if (result.pixel(x, y) != qRgb(255, 255, 255)) {
                QVERIFY(y < 80 + 8);
                above += y < 80;
            }
    QVERIFY(above > 50);
}

// Undo takes the badge away but does not give its number back, so two badges can't end up with the
// same number through undo and a new click. Pasting is the one way here to repeat a number.
void AnnotationCanvasTest::badge_counter_only_counts_up() {
    AnnotationCanvas canvas(white_image(200, 100));
    canvas.show();
    canvas.set_tool(Tool::Number);
    // Badges 1, 2 and 3 at x = 30, 70 and 110. The undo below removes badge 3, yet the next click
    // draws 4.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(30 + 40 * i, 50));
    canvas.undo();
    QCOMPARE(canvas.actions().size(), 2);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(150, 50));
    QCOMPARE(canvas.actions().last(), Action(NumberAction{QPoint(150, 50), 4}));
    QCOMPARE(canvas.next_number(), 5);
    // A pasted badge keeps its number and does not count.
    canvas.set_tool(Tool::Select);
    // Selects badge 1 at (30, 50). Its copy lands 18 px further in both directions, at (48, 68).
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(30, 50));
    canvas.copy_selected();
    canvas.paste_selected();
    QCOMPARE(canvas.actions().last(), Action(NumberAction{QPoint(48, 68), 1}));
    QCOMPARE(canvas.next_number(), 5);
}

// While the button is held, the action list and the result already follow the pointer, but the
// history and the changed signal wait for the release. Code that reads the canvas during a drag
// sees the moved place.
void AnnotationCanvasTest::move_takes_one_undo_step_on_release() {
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    QCOMPARE(canvas.selected(), std::optional<int>(0));
    QCOMPARE(canvas.undo_steps(), 1);
    QSignalSpy changed(&canvas, &AnnotationCanvas::changed);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
    QTest::mouseMove(&canvas, QPoint(80, 70));
    // The offset is measured from the press point and is not added up move by move: (90, 75) -
    // (70, 60) = (20, 15), which takes the rectangle from (40, 40) to (60, 55).
    QTest::mouseMove(&canvas, QPoint(90, 75));
    // Live: the picture follows, but no undo step and no signal yet.
    QCOMPARE(canvas.actions()[0], Action(RectangleAction{QRect(60, 55, 60, 40), RED}));
    QCOMPARE(canvas.undo_steps(), 1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(canvas.result().pixel(60, 75), RED.rgb());
    // The release point counts as a last move. It is 5 px right of the previous one, so the
    // rectangle ends at x = 65 and not at 60.
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(95, 75));
    QCOMPARE(canvas.actions()[0], Action(RectangleAction{QRect(65, 55, 60, 40), RED}));
    QCOMPARE(canvas.undo_steps(), 2);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(canvas.result().pixel(65, 75), RED.rgb());
    canvas.undo();
    QCOMPARE(canvas.actions()[0], Action(RectangleAction{QRect(40, 40, 60, 40), RED}));
    // After the undo, (65, 75) lies inside the restored rectangle, 5 px above its bottom edge. It
    // is white because rectangles are outlined and not filled.
    QCOMPARE(canvas.result().pixel(65, 75), qRgb(255, 255, 255));
}

// What counts is the net offset at the release. The pointer wanders 50 px away and comes back, so
// nothing has changed and neither a step nor a signal follows, unlike a drawing tool, whose
// release leaves a step in any case.
void AnnotationCanvasTest::release_at_start_leaves_no_undo_step() {
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    const QImage before = canvas.result();
    QSignalSpy changed(&canvas, &AnnotationCanvas::changed);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
    QTest::mouseMove(&canvas, QPoint(120, 100));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
    QCOMPARE(canvas.undo_steps(), 1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(canvas.result(), before);
    QCOMPARE(canvas.selected(), std::optional<int>(0));
}

void AnnotationCanvasTest::click_on_empty_canvas_clears_selection() {
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    canvas.set_tool(Tool::Arrow);
    drag(canvas, QPoint(150, 20), QPoint(180, 20));
    QCOMPARE(canvas.selected(), std::optional<int>(0)); // drawing keeps the selection
    canvas.set_tool(Tool::Select);
    // A point well away from both the rectangle and the arrow, so the click hits no action.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(10, 140));
    QCOMPARE(canvas.selected(), std::nullopt);
}

void AnnotationCanvasTest::move_renders_like_a_full_rebuild() {
    // The move keeps the part below the moved action cached; what it shows must match a full render,
    // also with blurs above and below.
    const QImage base = premultiplied(240, 200, QColor(200, 220, 240));
    AnnotationCanvas canvas(base);
    canvas.show();
    const auto draw = [&](Tool tool, QPoint a, QPoint b) {
        canvas.set_tool(tool);
        drag(canvas, a, b);
    };
    draw(Tool::Arrow, {10, 10}, {200, 150});
    draw(Tool::Blur, {1, 1}, {120, 120}); // (QTest reads (0, 0) as the widget's centre)
    draw(Tool::Circle, {60, 60}, {140, 120});
    draw(Tool::Line, {5, 190}, {230, 20});
    draw(Tool::Blur, {100, 80}, {220, 190});
    draw(Tool::Number, {180, 40}, {180, 40});
    canvas.set_tool(Tool::Select);
    // The circle's box is (60, 60) to (140, 120), so (60, 90) is its leftmost point. The lower
    // blur covers this point too, but the action nearer the top is the one that gets picked.
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(60, 90)); // the circle
    QCOMPARE(canvas.selected(), std::optional<int>(2));
    // The picture is compared after every move, since a stale cached part could show halfway and
    // be gone by the release. The last point shifts the circle by (-40, -70), which puts its top
    // at y = -10, partly outside the canvas.
    for (const QPoint p : {QPoint(70, 95), QPoint(100, 120), QPoint(150, 40), QPoint(20, 20)}) {
        QTest::mouseMove(&canvas, p);
        QCOMPARE(canvas.result(), render_composite(base, canvas.actions()));
    }
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(25, 20));
    QCOMPARE(canvas.result(), render_composite(base, canvas.actions()));
    // A nudge during the next move (the keyboard works while the button is held) is not lost to the cache.
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(185, 45)); // the badge
    QCOMPARE(canvas.selected(), std::optional<int>(5));
    // Changes the action while the button is down. The comparison renders from the action list, so
    // a picture still built from the place before the nudge would differ from it.
    canvas.nudge_selected(1, 0);
    QTest::mouseMove(&canvas, QPoint(150, 60));
    QCOMPARE(canvas.result(), render_composite(base, canvas.actions()));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(150, 60));
    QCOMPARE(canvas.result(), render_composite(base, canvas.actions()));
}

void AnnotationCanvasTest::keys_during_a_held_move_finish_it_first_data() {
    // The rectangle at (40, 40) is dragged by (10, 10) and held there while a key edits the canvas.
    QTest::addColumn<QString>("edit");
    // The places in list order after the edit, followed by the index that must be selected. An
    // added action goes to the end of the list and takes over the selection.
    QTest::addColumn<QList<QRect>>("expected");
    QTest::addColumn<int>("selected");
    const QRect moved(50, 50, 60, 40);
    QTest::newRow("arrow-key nudge") << "nudge" << QList<QRect>{moved.translated(1, 0)} << 0;
    // The copy buffer was filled before the drag, at the rectangle's first place.
    QTest::newRow("paste") << "paste" << QList<QRect>{moved, QRect(58, 58, 60, 40)} << 1;
    // The copy is taken at the held place, so the duplicate lands at 50 + 18 = 68 and not at 58 as
    // in the paste row.
    QTest::newRow("duplicate") << "duplicate" << QList<QRect>{moved, moved.translated(18, 18)} << 1;
    // A first graphic goes to (20, 20), wherever the dragged rectangle stands.
    QTest::newRow("insert graphic") << "graphic" << QList<QRect>{moved, QRect(20, 20, 20, 20)} << 1;
}

// An edit that arrives during a drag first ends the move where it is held and records it as its
// own step, then records itself. Without that order one undo would take back both, or the later
// mouse moves would shift the rectangle after the edit.
void AnnotationCanvasTest::keys_during_a_held_move_finish_it_first() {
    QFETCH(QString, edit);
    QFETCH(QList<QRect>, expected);
    QFETCH(int, selected);
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    // Fills the copy buffer at (40, 40), before the move begins. The paste row relies on this
    // older place.
    canvas.copy_selected();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
    QTest::mouseMove(&canvas, QPoint(75, 65));
    QTest::mouseMove(&canvas, QPoint(80, 70));
    if (edit == QLatin1String("nudge")) {
        canvas.nudge_selected(1, 0);
    } else if (edit == QLatin1String("paste")) {
        canvas.paste_selected();
    } else if (edit == QLatin1String("duplicate")) {
        // Replaces the copy taken before the drag with one at the held place.
        canvas.copy_selected();
        canvas.paste_selected();
    } else {
        QVERIFY(canvas.add_graphic(premultiplied(20, 20, Qt::blue)));
    }
    // The held button moves on and is let go: the drag has already ended.
    QTest::mouseMove(&canvas, QPoint(120, 110));
    // A drag still alive here would carry the rectangle by (50, 50), to (90, 90). It has to stay
    // where the edit left it.
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(120, 110));
    QCOMPARE(places(canvas), expected);
    QCOMPARE(canvas.selected(), std::optional<int>(selected));
    QCOMPARE(canvas.result(), render_composite(canvas.base_image(), canvas.actions()));
    // Two undo steps: the edit, then the move.
    QCOMPARE(canvas.undo_steps(), 3);
    // The newest step is the edit, so the first undo leaves the moved rectangle alone at (50, 50).
    // The second takes back the move.
    canvas.undo();
    QCOMPARE(places(canvas), QList<QRect>{QRect(50, 50, 60, 40)});
    canvas.undo();
    QCOMPARE(places(canvas), QList<QRect>{QRect(40, 40, 60, 40)});
}

// Each paste lands 18 px beyond the one before, not beyond the original: 40, 58, 76. Copying
// records no undo step, so the count is one for the drawing and one for each paste that had
// something to paste.
void AnnotationCanvasTest::paste_cascades_by_18_px() {
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    canvas.paste_selected(); // nothing copied yet
    QCOMPARE(canvas.undo_steps(), 1);
    canvas.copy_selected();
    canvas.paste_selected();
    QCOMPARE(canvas.actions().last(), Action(RectangleAction{QRect(58, 58, 60, 40), RED}));
    QCOMPARE(canvas.selected(), std::optional<int>(1));
    canvas.paste_selected();
    QCOMPARE(canvas.actions().last(), Action(RectangleAction{QRect(76, 76, 60, 40), RED}));
    QCOMPARE(canvas.selected(), std::optional<int>(2));
    QCOMPARE(canvas.undo_steps(), 3);
    canvas.undo();
    QCOMPARE(canvas.actions().size(), 2);
    // Index 1 still exists after the undo, but the selection is cleared instead of going back to
    // the earlier one.
    QCOMPARE(canvas.selected(), std::nullopt);
}

// Nudging and deleting act on the selection, whatever tool is active. Each nudge is a step of its
// own: one for the drawing and three for the nudges make 4, and one undo takes back just the last
// pixel, from y = 42 to 41.
void AnnotationCanvasTest::nudges_and_delete_after_tool_change() {
    AnnotationCanvas canvas(white_image(200, 150));
    canvas.show();
    add_selected_rectangle(canvas);
    canvas.set_tool(Tool::Blur);
    canvas.nudge_selected(-1, 0);
    canvas.nudge_selected(0, 1);
    canvas.nudge_selected(0, 1);
    QCOMPARE(canvas.actions()[0], Action(RectangleAction{QRect(39, 42, 60, 40), RED}));
    QCOMPARE(canvas.undo_steps(), 4);
    canvas.undo();
    QCOMPARE(canvas.actions()[0], Action(RectangleAction{QRect(39, 41, 60, 40), RED}));
    // Undo cleared the selection: nudge and delete do nothing now.
    canvas.nudge_selected(5, 5);
    canvas.delete_selected();
    QCOMPARE(canvas.undo_steps(), 3);
    canvas.set_tool(Tool::Select);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(70, 60));
    // Switching to a drawing tool keeps the selection, so the delete that follows still finds the
    // rectangle.
    canvas.set_tool(Tool::Circle);
    canvas.delete_selected();
    QVERIFY(canvas.actions().isEmpty());
    QCOMPARE(canvas.selected(), std::nullopt);
    QCOMPARE(canvas.result(), white_image(200, 150));
}

void AnnotationCanvasTest::graphics_cascade_and_fit() {
    AnnotationCanvas canvas(white_image(400, 300));
    // A null image is refused with false and leaves no undo step.
    QVERIFY(!canvas.add_graphic(QImage()));
    QCOMPARE(canvas.undo_steps(), 0);
    QList<QPoint> places;
    // Places follow 20 + 16 * (i mod 8) in both directions: i = 7 gives 132, and i = 8 starts
    // again at 20, on top of the first graphic.
    for (int i = 0; i < 9; ++i) {
        // Set again in every round, because add_graphic switches to Select. Without this line the
        // tool check below would prove nothing after the first round.
        canvas.set_tool(Tool::Arrow);
        QVERIFY(canvas.add_graphic(premultiplied(10, 10, Qt::blue)));
        places << std::get<GraphicAction>(canvas.actions().last()).top_left;
        QCOMPARE(canvas.tool(), Tool::Select);
        QCOMPARE(canvas.selected(), std::optional<int>(i));
    }
    QCOMPARE(
        places,
        (QList<QPoint>{
            {20, 20}, {36, 36}, {52, 52}, {68, 68}, {84, 84}, {100, 100}, {116, 116}, {132, 132}, {20, 20}}));
    QCOMPARE(canvas.undo_steps(), 9);
    QCOMPARE(canvas.result().pixel(25, 25), QColor(Qt::blue).rgb());

    // Larger than the canvas: scaled down inside it, keeping its shape.
    AnnotationCanvas small(white_image(200, 150));
    // The smaller of the two ratios decides: 200 / 800 = 0.25 against 150 / 200 = 0.75, so 800 x
    // 200 becomes 200 x 50. For 100 x 600 the height decides, with 150 / 600 = 0.25.
    QVERIFY(small.add_graphic(premultiplied(800, 200, Qt::red)));
    QCOMPARE(std::get<GraphicAction>(small.actions().last()).image.size(), QSize(200, 50));
    QVERIFY(small.add_graphic(premultiplied(100, 600, Qt::red)));
    QCOMPARE(std::get<GraphicAction>(small.actions().last()).image.size(), QSize(25, 150));
    // The factor is 200 / 5000 = 0.04, which would make the height 0.08. It is raised to 1, so the
    // graphic can't vanish.
    QVERIFY(small.add_graphic(premultiplied(5000, 2, Qt::red)));
    QCOMPARE(std::get<GraphicAction>(small.actions().last()).image.size(), QSize(200, 1));
}

// Width and height are worked out separately: multiplied, rounded with halves going to the even
// number, then kept between 8 and 10000. Together, 12.5 -> 12 and 37.5 -> 38 rule out both plain
// rounding up and cutting off. At the cap the shape is not kept: 9000 x 20 would be 11250 x 25 and
// becomes 10000 x 25.
void AnnotationCanvasTest::resize_graphic_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("12.5 rounds to even") << QSize(10, 30) << 1.25 << QSize(12, 38); // 37.5 -> 38
    QTest::newRow("7.2 raised to 8") << QSize(9, 50) << 0.8 << QSize(8, 40);
    QTest::newRow("7.5 rounds to 8") << QSize(6, 14) << 1.25 << QSize(8, 18); // 17.5 -> 18
    QTest::newRow("width capped at 10000") << QSize(9000, 20) << 1.25 << QSize(10000, 25);
    QTest::newRow("height capped at 10000") << QSize(20, 9000) << 1.25 << QSize(25, 10000);
    QTest::newRow("shrink") << QSize(100, 50) << 0.8 << QSize(80, 40);
}

void AnnotationCanvasTest::resize_graphic() {
    QFETCH(QSize, size);
    QFETCH(double, factor);
    QFETCH(QSize, expected);
    // The canvas is large enough to take the graphic at its full size.
    AnnotationCanvas canvas(white_image(std::max(size.width(), 300), std::max(size.height(), 200)));
    QVERIFY(!canvas.resize_graphic(factor)); // nothing selected
    QVERIFY(canvas.add_graphic(premultiplied(size.width(), size.height(), Qt::blue)));
    QCOMPARE(std::get<GraphicAction>(canvas.actions().last()).image.size(), size);
    const int steps = canvas.undo_steps();
    // No click is needed first, because add_graphic leaves the new graphic selected.
    QVERIFY(canvas.resize_graphic(factor));
    QCOMPARE(std::get<GraphicAction>(canvas.actions().last()).image.size(), expected);
    // The top left corner stays fixed, so a graphic grows and shrinks to the right and downwards.
    QCOMPARE(std::get<GraphicAction>(canvas.actions().last()).top_left, QPoint(20, 20));
    QCOMPARE(canvas.undo_steps(), steps + 1);
}

// The list order is the paint order, with later actions on top. Moving a graphic swaps what covers
// what, and the selected index follows the graphic. At either end of the list the call returns
// false and records no step.
void AnnotationCanvasTest::reorder_graphic() {
    AnnotationCanvas canvas(white_image(300, 200));
    canvas.show();
    canvas.add_graphic(premultiplied(50, 50, Qt::blue)); // 0: graphic at (20, 20)
    canvas.set_tool(Tool::Redact);
    drag(canvas, QPoint(30, 30), QPoint(60, 60)); // 1: redact over it
    QCOMPARE(canvas.selected(), std::optional<int>(0));
    QVERIFY(!canvas.reorder_graphic(-1));
    QCOMPARE(canvas.undo_steps(), 2);
    // The redaction is above the graphic, so the shared pixel is black. After the move up, the
    // graphic covers it and the pixel turns blue.
    QCOMPARE(canvas.result().pixel(40, 40), qRgb(0, 0, 0));
    QVERIFY(canvas.reorder_graphic(1));
    QCOMPARE(canvas.selected(), std::optional<int>(1));
    QVERIFY(std::holds_alternative<GraphicAction>(canvas.actions()[1]));
    QCOMPARE(canvas.result().pixel(40, 40), QColor(Qt::blue).rgb());
    QVERIFY(!canvas.reorder_graphic(1));
    QCOMPARE(canvas.undo_steps(), 3);
    // Not a graphic: false.
    canvas.set_tool(Tool::Rectangle);
    drag(canvas, QPoint(100, 100), QPoint(150, 150));
    canvas.set_tool(Tool::Select);
    // Selects the rectangle at index 2. Both graphic calls must refuse it although index 1 below
    // it is a graphic.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(125, 125));
    QCOMPARE(canvas.selected(), std::optional<int>(2));
    QVERIFY(!canvas.reorder_graphic(-1));
    QVERIFY(!canvas.resize_graphic(2));
}

// Both sides may run from 1 to 16000. Asking for the present size succeeds but counts as no
// change, so it leaves no step.
void AnnotationCanvasTest::resize_canvas_limits_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("steps");
    QTest::newRow("same size") << 100 << 80 << true << 0;
    QTest::newRow("width 16001") << 16001 << 80 << false << 0;
    QTest::newRow("height 16001") << 100 << 16001 << false << 0;
    QTest::newRow("zero") << 0 << 80 << false << 0;
    QTest::newRow("height 16000") << 1 << 16000 << true << 1;
    QTest::newRow("larger") << 150 << 90 << true << 1;
}

void AnnotationCanvasTest::resize_canvas_limits() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, ok);
    QFETCH(int, steps);
    AnnotationCanvas canvas(premultiplied(100, 80, Qt::blue));
    QSignalSpy changed(&canvas, &AnnotationCanvas::changed);
    QCOMPARE(canvas.resize_canvas(width, height), ok);
    QCOMPARE(canvas.undo_steps(), steps);
    // The changed signal goes with the undo step: one when the size really changes, none when the
    // call is refused or the size stays the same.
    QCOMPARE(changed.size(), steps);
    const QSize expected = ok ? QSize(width, height) : QSize(100, 80);
    QCOMPARE(canvas.size(), expected);
    QCOMPARE(canvas.result().size(), expected);
    // Only the 150 x 90 row gets here. (120, 85) lies outside the old 100 x 80 picture, so it
    // shows that the added area is filled with white.
    if (steps && width > 100)
        QCOMPARE(canvas.result().pixel(120, 85), qRgb(255, 255, 255));
}

void AnnotationCanvasTest::shrink_then_undo_restores_the_cut_part() {
    QImage base = white_image(100, 80);
    // A marker pixel outside the later 50 x 40 canvas, which tells whether the base picture was
    // cut or merely hidden.
    base.setPixel(90, 70, qRgb(10, 200, 30));
    AnnotationCanvas canvas(base);
    canvas.show();
    canvas.set_tool(Tool::Redact);
    drag(canvas, QPoint(80, 10), QPoint(95, 30));
    QVERIFY(canvas.resize_canvas(50, 40));
    QCOMPARE(canvas.size(), QSize(50, 40));
    QCOMPARE(canvas.actions().size(), 1); // actions untouched, simply outside
    QVERIFY(canvas.resize_canvas(100, 80));
    QCOMPARE(canvas.result().pixel(90, 70), qRgb(255, 255, 255)); // the cut part is gone from the base
    QCOMPARE(canvas.result().pixel(85, 20), qRgb(0, 0, 0));       // the redaction shows again
    // Each resize is one step. Growing the canvas again can't bring back the marker, but undo can,
    // because it restores the base picture from before the cut.
    canvas.undo();
    canvas.undo();
    QCOMPARE(canvas.size(), QSize(100, 80));
    QCOMPARE(canvas.result().pixel(90, 70), qRgb(10, 200, 30));
    QCOMPARE(canvas.result(), render_composite(base, canvas.actions()));
}

void AnnotationCanvasTest::undo_restores_size_and_contents() {
    AnnotationCanvas canvas(white_image(60, 40));
    QSignalSpy changed(&canvas, &AnnotationCanvas::changed);
    canvas.undo(); // empty history: nothing
    QCOMPARE(changed.size(), 0);
    canvas.add_graphic(premultiplied(10, 10, Qt::blue));
    QVERIFY(canvas.resize_canvas(200, 300));
    // Takes back the resize alone. The graphic was added in an earlier step, so it is still there
    // at (20, 20).
    canvas.undo();
    QCOMPARE(canvas.size(), QSize(60, 40));
    QCOMPARE(canvas.result().size(), QSize(60, 40));
    QCOMPARE(canvas.result().pixel(25, 25), QColor(Qt::blue).rgb());
    // Undo keeps the tool and the copy buffer, clears the selection.
    QCOMPARE(canvas.tool(), Tool::Select);
    // The graphic still exists, but undo leaves nothing selected.
    QCOMPARE(canvas.selected(), std::nullopt);
}

void AnnotationCanvasTest::outline_and_preview_stay_out_of_the_result() {
    const QImage base = white_image(200, 150);
    AnnotationCanvas canvas(base);
    canvas.show();
    add_selected_rectangle(canvas);
    const QImage composite = canvas.result();
    canvas.set_tool(Tool::Redact);
    // The button stays down until the release further below, so everything in between sees an
    // unfinished redaction.
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(120, 100));
    QTest::mouseMove(&canvas, QPoint(180, 140));
    // The widget shows the dashed outline and the black preview; the result shows neither.
    const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.pixel(150, 120), qRgb(0, 0, 0));
    bool outline = false;
    // The outline's top edge runs along y = 33, 7 px above the rectangle, and x covers the same 7
    // px margin on both sides. The line is dashed, so a single sample could fall into a gap. One
    // pixel in the accent colour anywhere in the row is enough.
    for (int x = 33; x < 107; ++x)
        outline |= shown.pixel(x, 33) == ACCENT.rgb();
    QVERIFY(outline);
    QCOMPARE(canvas.result(), composite);
    QCOMPARE(canvas.result().pixel(150, 120), qRgb(255, 255, 255));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(180, 140));
    QCOMPARE(canvas.result().pixel(150, 120), qRgb(0, 0, 0));
    // (50, 33) is on the row of the selection outline, which must stay out of the result after the
    // release too.
    QCOMPARE(canvas.result().pixel(50, 33), qRgb(255, 255, 255));
}

void AnnotationCanvasTest::preview_shows_what_the_release_draws_data() {
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("previewed");
    QTest::newRow("arrow") << Tool::Arrow << QPoint(20, 130) << QPoint(170, 30) << true;
    QTest::newRow("arrow of 1 px") << Tool::Arrow << QPoint(100, 80) << QPoint(101, 80) << true;
    QTest::newRow("rectangle") << Tool::Rectangle << QPoint(150, 120) << QPoint(30, 25) << true;
    QTest::newRow("circle") << Tool::Circle << QPoint(30, 25) << QPoint(150, 120) << true;
    QTest::newRow("line") << Tool::Line << QPoint(10, 10) << QPoint(190, 140) << true;
    QTest::newRow("redact") << Tool::Redact << QPoint(40, 40) << QPoint(90, 70) << true;
    // A badge has no preview: until the release, the widget still shows the untouched base.
    QTest::newRow("number") << Tool::Number << QPoint(60, 60) << QPoint(90, 90) << false;
}

void AnnotationCanvasTest::preview_shows_what_the_release_draws() {
    // The live preview and the finished drawing come from the same drag: mid-drag the widget shows
    // exactly what the release then draws into the result, in the tool's chosen colour and pen.
    QFETCH(Tool, tool);
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(bool, previewed);
    const QImage base = white_image(200, 150);
    AnnotationCanvas canvas(base);
    canvas.set_tool_color(tool, QColor(30, 90, 200));
    canvas.set_tool(tool);
    canvas.show();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, press);
    QTest::mouseMove(&canvas, release);
    // Has to be grabbed between the last move and the release. The conversion matters because
    // QImage treats pictures of different formats as unequal even if their pixels match.
    const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, release);
    QCOMPARE(canvas.actions().size(), 1);
    QVERIFY(canvas.result() != base);
    QCOMPARE(shown, previewed ? canvas.result() : base);
}

// An action keeps the colour and font it was drawn with. Later changes to the tool's settings
// apply to new text and must not reach back into the list.
void AnnotationCanvasTest::colours_and_fonts_are_copied() {
    AnnotationCanvas canvas(white_image(300, 100));
    canvas.show();
    canvas.set_tool(Tool::Text);
    answer_modal(text_value("One"));
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(20, 50));
    canvas.set_tool_color(Tool::Text, Qt::green);
    // Both the size of 40 and the plain weight of this font are dropped: the canvas stays at 18
    // points and bold.
    canvas.set_text_font(QFont(QStringLiteral("DejaVu Serif"), 40));
    canvas.set_text_italic(true);
    const auto &first = std::get<TextAction>(canvas.actions().first());
    QCOMPARE(first.color, YELLOW);
    QVERIFY(!first.font.italic());
    // set_text_font takes the family only.
    QCOMPARE(canvas.text_font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(canvas.text_font().pointSize(), 18);
    QVERIFY(canvas.text_font().bold());
}

// Mouse points and the widget's size are in screen units, while actions, graphics and the result
// are in image pixels. At ratio 2 a pointer position is doubled before it is stored.
void AnnotationCanvasTest::high_density_image_keeps_one_unit_per_pixel() {
    // A capture from a screen of ratio 2: shown at that density, recorded in image pixels.
    QImage image = white_image(200, 120);
    image.setDevicePixelRatio(2.0);
    AnnotationCanvas canvas(image);
    canvas.show();
    QCOMPARE(canvas.display_ratio(), 2.0);
    QCOMPARE(canvas.size(), QSize(100, 60));
    QCOMPARE(canvas.result().size(), QSize(200, 120));
    QCOMPARE(canvas.result().devicePixelRatio(), 1.0);
    canvas.set_tool(Tool::Redact);
    // (75, 50) to (80, 55) on the widget becomes (150, 100) to (160, 110) in the image, a box of
    // 10 x 10. Pixel (77, 52), where it would be without the doubling, must stay white.
    drag(canvas, QPoint(75, 50), QPoint(80, 55));
    QCOMPARE(canvas.actions().first(), Action(RedactAction{QRect(150, 100, 10, 10)}));
    QCOMPARE(canvas.result().pixel(155, 105), qRgb(0, 0, 0));
    QCOMPARE(canvas.result().pixel(77, 52), qRgb(255, 255, 255));
    canvas.set_tool(Tool::Select);
    // The graphic is 40 px wide and claims a ratio of 2. It must still cover pixels 20 to 59, so
    // (59, 59) is its last pixel and (60, 60) is already outside. Taken by its ratio, it would be
    // just 20 px wide.
    QVERIFY(canvas.add_graphic([] {
        QImage g(40, 40, QImage::Format_RGB32);
        g.fill(Qt::blue);
        g.setDevicePixelRatio(2.0);
        return g;
    }()));
    // The graphic is placed and drawn in pixels, whatever its own ratio.
    QCOMPARE(canvas.result().pixel(59, 59), QColor(Qt::blue).rgb());
    QCOMPARE(canvas.result().pixel(60, 60), qRgb(255, 255, 255));
    // Pointer (15, 15) is pixel (30, 30), inside the graphic at (20, 20).
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(15, 15));
    QCOMPARE(canvas.selected(), std::optional<int>(1));
    // Odd sizes round the widget up; resizing and undo keep the ratio.
    QVERIFY(canvas.resize_canvas(201, 121));
    QCOMPARE(canvas.size(), QSize(101, 61));
    canvas.undo();
    QCOMPARE(canvas.size(), QSize(100, 60));
}

// Creates the application object before the tests run, which widgets need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(AnnotationCanvasTest)
#include "annotation_canvas_test.moc"
