// The editor window on the offscreen platform: sizes, controls, shortcuts, dialogs, saving, signals.

#include "core/version.h"
#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"

#include "editor_test_support.h"
#include "modal.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// Key shortcuts reach a window only while it is the active one, so tests that send Ctrl
// combinations to the editor go through here first. The QVERIFY returns from this helper alone: on
// a timeout the failure is recorded, but the calling test runs on.
void make_active(QWidget *window) {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Points are in the canvas's own coordinates. The tests expect a rectangle drawn this way to span
// the difference of the two points: from (30, 30) to (80, 70) gives QRect(30, 30, 50, 40).
void drag(AnnotationCanvas *canvas, QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

// Waits until the dialogs answered from the timer have all been seen.
bool wait_seen(const std::shared_ptr<SeenDialogs> &seen, int count) {
    // qWaitFor keeps the event loop running while it polls, which lets the timer answer the
    // remaining dialogs; it returns false after 5 seconds. The test is "at least count", so a
    // caller that must rule out an extra dialog compares the recorded titles as well.
    return QTest::qWaitFor([&] { return seen->titles.size() >= count; }, 5000);
}

} // namespace

// Drives whole ScreenshotEditor windows as a user would, with clicks, drags, keys and scripted
// answers to modal dialogs, then checks the canvas, the clipboard, saved files or emitted signals.
// Qt Test runs the private slots in the order declared; a slot ending in _data fills the table
// whose rows the slot of the same name reads with QFETCH. A modal dialog blocks the click that
// opens it, so its answer has to be set up before that click.
class ScreenshotEditorTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows this name: it is no test itself but runs after each test function, and after
    // each row of a data-driven one, also when the test failed.
    void cleanup();
    void first_size_data();
    void first_size();
    void high_density_capture_sizes_by_its_view();
    void large_image_scrolls();
    void modes_data();
    void modes();
    void opens_with_arrow_checked();
    void style_controls_per_tool_data();
    void style_controls_per_tool();
    void colour_dialog_sets_the_tool_colour();
    void font_controls_change_new_text_only();
    void extend_page_at_the_limit_data();
    void extend_page_at_the_limit();
    void canvas_size_asks_before_shrinking_data();
    void canvas_size_asks_before_shrinking();
    void ctrl_v_prefers_a_clipboard_image();
    void ctrl_v_pastes_the_newer_copy();
    void tool_bar_keeps_its_width();
    void ctrl_d_duplicates_or_pastes_the_copy();
    void keys_nudge_and_delete();
    void undo_key_data();
    void undo_key();
    void undo_key_leaves_a_text_being_typed();
    void paste_image_from_a_file_address();
    void paste_image_without_image();
    void import_from_computer();
    void import_offers_only_the_set_hooks();
    void import_graphic_pixmap();
    void save_as_data();
    void save_as();
    void jpeg_lays_transparency_on_white();
    void save_as_failure_is_reported();
    void save_as_asks_before_replacing_data();
    void save_as_asks_before_replacing();
    void upload_cancel_and_title_bar_close();
    void new_document_outlives_its_maker();
    void graphic_buttons();
};

// Tests that create the editor with new and leave it open rely on this to free it. Editors that
// lived on the stack are already gone by now.
void ScreenshotEditorTest::cleanup() {
    // Deleting one editor may take another with it, for example a child window. A QPointer turns
    // null when that happens, where a plain pointer would dangle.
    QList<QPointer<ScreenshotEditor>> editors;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<ScreenshotEditor *>(w))
            editors << editor;
    // The pointers are collected before anything is deleted, and deleting a null one does nothing.
    for (const auto &editor : editors)
        delete editor.data();
    // The clipboard is shared by the whole process; a picture left on it would change what Ctrl+V
    // does in the next test.
    QApplication::clipboard()->clear();
}

void ScreenshotEditorTest::first_size_data() {
    QTest::addColumn<QSize>("image");
    // The two flags do double duty: they say whether the scroll bar shows and whether that side of
    // the window sits exactly at its limit.
    QTest::addColumn<bool>("scrolls_across");
    QTest::addColumn<bool>("scrolls_down");
    QTest::newRow("300 x 200") << QSize(300, 200) << false << false;
    // Here the controls, not the picture, decide the width of the window, so the viewport may end
    // up wider than 700.
    QTest::newRow("700 x 160, narrower than the buttons") << QSize(700, 160) << false << false;
    QTest::newRow("1500 x 1000, over both limits") << QSize(1500, 1000) << true << true;
    // This row and the next prove that each dimension is limited on its own: 1500 is over 1400, so
    // the width scrolls, while a height of 300 still has to be shown in full.
    QTest::newRow("1500 x 300, too wide only") << QSize(1500, 300) << true << false;
    QTest::newRow("300 x 1200, too tall only") << QSize(300, 1200) << false << true;
}

void ScreenshotEditorTest::first_size() {
    // The first size shows the whole picture with the controls at their natural size; beyond
    // 1400 x 950 the picture scrolls, and a dimension within its limit still shows all of it.
    QFETCH(QSize, image);
    QFETCH(bool, scrolls_across);
    QFETCH(bool, scrolls_down);
    ScreenshotEditor editor(white_image(image.width(), image.height()));
    // Taken before the window is shown, to compare with the size it has once it is on screen.
    const QSize first = editor.size();
    QVERIFY(!editor.isVisible()); // the creator shows it
    // Without scrolling the comparison reads "at most 1400": a width of 900 is compared with
    // min(900, 1400) = 900 and passes, 1450 is compared with 1400 and fails. The height works the
    // same way with 950.
    QCOMPARE(first.width(), scrolls_across ? 1400 : std::min(first.width(), 1400));
    QCOMPARE(first.height(), scrolls_down ? 950 : std::min(first.height(), 950));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Showing the window must not trigger a second round of sizing.
    QCOMPARE(editor.size(), first);
    auto *scroll = editor.findChild<QScrollArea *>();
    QCOMPARE(scroll->horizontalScrollBar()->isVisible(), scrolls_across);
    QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls_down);
    const QSize view = scroll->viewport()->size();
    // A lower bound, since the rows of controls can make the window wider than a small picture.
    if (!scrolls_across)
        QVERIFY2(view.width() >= image.width(), qPrintable(QString::number(view.width())));
    if (!scrolls_down)
        QCOMPARE(view.height(), image.height()); // no empty band below the picture either
    // No button may be squeezed below its natural width. A button with a maximum width smaller
    // than its hint is held to that maximum instead.
    for (QPushButton *b : editor.findChildren<QPushButton *>())
        QVERIFY2(b->width() >= std::min(b->sizeHint().width(), b->maximumWidth()), qPrintable(b->text()));
    // findChild returns the first label in the window, which the modes test shows to be the hint
    // line. For wrapped text heightForWidth gives the height of all its lines at the current
    // width, so none is cut off.
    auto *hint = editor.findChild<QLabel *>();
    QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
}

void ScreenshotEditorTest::high_density_capture_sizes_by_its_view() {
    // 1200x800 pixels at ratio 2 show as 600x400: the window fits what is shown.
    QImage capture = white_image(1200, 800);
    // The ratio has to be on the image before the editor is built, because the first size is
    // worked out from the displayed size: 1200 / 2 = 600 by 800 / 2 = 400.
    capture.setDevicePixelRatio(2.0);
    // Created with new because pressing Upload closes the window and destroys it, which must not
    // happen to an object on the stack.
    auto *editor = new ScreenshotEditor(capture);
    QCOMPARE(editor->canvas()->size(), QSize(600, 400));
    QSignalSpy accepted(editor, &ScreenshotEditor::accepted);
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    auto *scroll = editor->findChild<QScrollArea *>();
    // The height must match exactly, while the width may be larger to make room for the controls.
    QCOMPARE(scroll->viewport()->height(), 400);
    QVERIFY(scroll->viewport()->width() >= 600);
    button(editor, "Upload")->click();
    // What is sent keeps the full resolution; the ratio affects the display alone.
    QCOMPARE(accepted.first().first().value<QPixmap>().size(), QSize(1200, 800));
}

void ScreenshotEditorTest::large_image_scrolls() {
    auto *editor = new ScreenshotEditor(white_image(3000, 2000));
    editor->show_front();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    // Both dimensions are over the limit, so the window stops at exactly 1400 x 950 and the scroll
    // area shows a part of the canvas.
    QCOMPARE(editor->size(), QSize(1400, 950));
    auto *scroll = editor->findChild<QScrollArea *>();
    QVERIFY(scroll->horizontalScrollBar()->isVisible());
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    QCOMPARE(editor->canvas()->size(), QSize(3000, 2000)); // never resized by the view
}

void ScreenshotEditorTest::modes_data() {
    // The first three columns go to the constructor, the rest are what the window must show. An
    // empty label or title asks for the default of that mode.
    QTest::addColumn<bool>("document");
    QTest::addColumn<QString>("return_label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected_title");
    QTest::addColumn<QString>("expected_return");
    QTest::addColumn<QString>("expected_accept");
    QTest::addColumn<QString>("expected_hint");
    // Both document rows share this hint: a custom label and title must not change it.
    const QString doc_hint =
        "View or annotate this private file. Choose Save As... to keep an edited local copy.";
    // The version macro is a string literal, so the compiler joins it with its neighbours into one
    // title.
    QTest::newRow("screenshot") << false << ""
                                << ""
                                << "Vexmira " VEXMIRA_VERSION " — Screenshot"
                                << "Cancel"
                                << "Upload"
                                << "Annotate screenshot, then choose Upload.";
    QTest::newRow("document") << true << ""
                              << ""
                              << "Vexmira " VEXMIRA_VERSION " — Private Viewer / Editor"
                              << "← Back to My Cloud"
                              << "Save As..." << doc_hint;
    // A given title replaces the default completely, including the version, and a given label
    // replaces the text of the return button.
    QTest::newRow("document with label and title") << true << "← Back to File Manager"
                                                   << "Vexmira — photo.png"
                                                   << "Vexmira — photo.png"
                                                   << "← Back to File Manager"
                                                   << "Save As..." << doc_hint;
}

void ScreenshotEditorTest::modes() {
    QFETCH(bool, document);
    QFETCH(QString, return_label);
    QFETCH(QString, title);
    QFETCH(QString, expected_title);
    QFETCH(QString, expected_return);
    QFETCH(QString, expected_accept);
    QFETCH(QString, expected_hint);
    ScreenshotEditor editor(white_image(100, 100), nullptr, document, return_label, title);
    QCOMPARE(editor.windowTitle(), expected_title);
    QCOMPARE(editor.document_mode(), document);
    // The helper finds a button by its exact text and gives null when there is none, so each
    // lookup also checks the label.
    QVERIFY(button(&editor, expected_return));
    QPushButton *accept_button = button(&editor, expected_accept);
    QVERIFY(accept_button);
    // Upload is the default button of a screenshot window; in document mode Save As... must not
    // be.
    QCOMPARE(accept_button->isDefault(), !document);
    // The accept button of the other mode must be absent.
    QVERIFY(!button(&editor, document ? "Upload" : "Save As..."));
    QCOMPARE(editor.findChild<QLabel *>()->text(), expected_hint);
    QVERIFY(!editor.windowIcon().isNull());
    // These controls belong to both modes. The text is passed on as the failure message, so a
    // missing button is named in the output.
    for (const char *text : {"Copy Text", "Copy Code", "Detect Sensitive", "Auto Redact", "Import Image…",
                             "Paste Image", "Smaller", "Larger", "Send Back", "Bring Forward",
                             "Extend Page +500 px", "Canvas Size…", "New", "Undo", "B", "I", "U"})
        QVERIFY2(button(&editor, text), text);
    QCOMPARE(button(&editor, "New")->toolTip(), QStringLiteral("Create a blank image document (Ctrl+N)"));
}

void ScreenshotEditorTest::opens_with_arrow_checked() {
    ScreenshotEditor editor(white_image(100, 100));
    // Goes through the whole tool table to prove that Arrow is checked and no other tool is.
    for (const ToolInfo &info : TOOL_TABLE)
        QCOMPARE(editor.tool_button(info.tool)->isChecked(), info.tool == Tool::Arrow);
    QVERIFY(button(&editor, "Arrow Color…"));
    // The font controls start disabled because Arrow draws no text.
    QVERIFY(!editor.findChild<QFontComboBox *>()->isEnabled());
    auto *size = editor.findChild<QSpinBox *>();
    QCOMPARE(size->value(), 18);
    QCOMPARE(size->minimum(), 6);
    QCOMPARE(size->maximum(), 300);
    QCOMPARE(size->suffix(), QStringLiteral(" pt"));
    // Bold is on at the start, which matters to the font test: its click on B turns bold off.
    QVERIFY(button(&editor, "B")->isChecked());
    QVERIFY(!button(&editor, "I")->isChecked());
}

void ScreenshotEditorTest::style_controls_per_tool_data() {
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<QString>("color_text");
    // color_enabled and font_enabled are independent: Rectangle has a colour but no font, Text has
    // both, Blur has neither.
    QTest::addColumn<bool>("color_enabled");
    QTest::addColumn<bool>("font_enabled");
    QTest::newRow("arrow") << Tool::Arrow
                           << "Arrow Color…" << true << false;
    QTest::newRow("rectangle") << Tool::Rectangle
                               << "Rectangle Color…" << true << false;
    QTest::newRow("circle") << Tool::Circle
                            << "Circle Color…" << true << false;
    QTest::newRow("line") << Tool::Line
                          << "Line Color…" << true << false;
    QTest::newRow("text") << Tool::Text
                          << "Text Color…" << true << true;
    // A tool without a colour of its own leaves the button in place with the neutral label
    // "Color…" and disables it.
    QTest::newRow("number") << Tool::Number
                            << "Color…" << false << false;
    QTest::newRow("blur") << Tool::Blur
                          << "Color…" << false << false;
    QTest::newRow("redact") << Tool::Redact
                            << "Color…" << false << false;
    QTest::newRow("select") << Tool::Select
                            << "Color…" << false << false;
}

void ScreenshotEditorTest::style_controls_per_tool() {
    QFETCH(Tool, tool);
    QFETCH(QString, color_text);
    QFETCH(bool, color_enabled);
    QFETCH(bool, font_enabled);
    ScreenshotEditor editor(white_image(100, 100));
    editor.show();
    // Click the button twice: a checked tool button stays checked.
    editor.tool_button(tool)->click();
    // An ordinary checkable button would be unchecked by the second click, leaving no tool
    // selected.
    editor.tool_button(tool)->click();
    QCOMPARE(editor.canvas()->tool(), tool);
    // Exactly one button is checked afterwards: choosing a tool releases the one before it.
    for (const ToolInfo &other : TOOL_TABLE)
        QCOMPARE(editor.tool_button(other.tool)->isChecked(), other.tool == tool);
    // Finding the button by the expected text is the check of the label; a null result means it
    // did not follow the tool.
    QPushButton *color = button(&editor, color_text);
    QVERIFY(color);
    QCOMPARE(color->isEnabled(), color_enabled);
    QCOMPARE(editor.findChild<QFontComboBox *>()->isEnabled(), font_enabled);
    QCOMPARE(editor.findChild<QSpinBox *>()->isEnabled(), font_enabled);
    for (const char *toggle : {"B", "I", "U"})
        QCOMPARE(button(&editor, toggle)->isEnabled(), font_enabled);
}

void ScreenshotEditorTest::colour_dialog_sets_the_tool_colour() {
    ScreenshotEditor editor(white_image(100, 100));
    editor.show();
    editor.select_tool(Tool::Line);
    // Has to come before the click, which does not return until the dialog is closed. The returned
    // record is therefore already filled on the next line.
    auto seen = answer_modal(color(Qt::darkGreen));
    button(&editor, "Line Color…")->click();
    QCOMPARE(seen->titles, QStringList{"Choose Line Color"});
    QCOMPARE(editor.canvas()->tool_color(Tool::Line), QColor(Qt::darkGreen));
    // A fresh record replaces the first one, so its count below starts again from zero. Rejecting
    // the dialog must leave dark green in place.
    seen = answer_modal(reject());
    button(&editor, "Line Color…")->click();
    QCOMPARE(seen->titles.size(), 1);
    QCOMPARE(editor.canvas()->tool_color(Tool::Line), QColor(Qt::darkGreen));
    // Colours are kept per tool: changing Line leaves Arrow at the red it started with.
    QCOMPARE(editor.canvas()->tool_color(Tool::Arrow), RED);
}

void ScreenshotEditorTest::font_controls_change_new_text_only() {
    ScreenshotEditor editor(white_image(300, 200));
    editor.show();
    // The font controls are enabled for the Text tool only, and a click on a disabled button does
    // nothing.
    editor.select_tool(Tool::Text);
    auto *family = editor.findChild<QFontComboBox *>();
    family->setCurrentFont(QFont("DejaVu Serif"));
    editor.findChild<QSpinBox *>()->setValue(30);
    // The three toggles start from bold on and italic off, so one click each ends with bold off,
    // italic on and underline on.
    button(&editor, "B")->click();
    button(&editor, "I")->click();
    button(&editor, "U")->click();
    const QFont font = editor.canvas()->text_font();
    QCOMPARE(font.family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(font.pointSize(), 30);
    QVERIFY(!font.bold());
    QVERIFY(font.italic());
    QVERIFY(font.underline());
    // The click on the canvas below opens the text dialog, which this answers with "Hi".
    answer_modal(text_value("Hi"));
    QTest::mouseClick(editor.canvas(), Qt::LeftButton, {}, QPoint(20, 100));
    // The new text action carries the font set through the controls, compared as a whole rather
    // than field by field.
    QCOMPARE(std::get<TextAction>(editor.canvas()->actions().first()).font, font);
}

void ScreenshotEditorTest::extend_page_at_the_limit_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("refused");
    // 15500 + 500 = 16000 is still allowed, one row more gives 16001 and is refused: the limit
    // itself is a valid size.
    QTest::newRow("to exactly 16000") << 20 << 15500 << false;
    QTest::newRow("past 16000") << 20 << 15501 << true;
    QTest::newRow("small") << 20 << 100 << false;
    QTest::newRow("16000 wide") << 16000 << 100 << false;
    // The width is checked as well, although extending adds to the height alone; 16000 in the row
    // above passes and 16001 does not.
    QTest::newRow("wider than 16000") << 16001 << 100 << true;
}

void ScreenshotEditorTest::extend_page_at_the_limit() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, refused);
    ScreenshotEditor editor(white_image(width, height));
    editor.show();
    // Stays null when no message is expected, so that no answer is left waiting for a dialog that
    // does not come.
    std::shared_ptr<SeenDialogs> seen;
    if (refused)
        seen = answer_modal(accept());
    button(&editor, "Extend Page +500 px")->click();
    if (refused) {
        QCOMPARE(seen->titles, QStringList{"Canvas size"});
        QCOMPARE(seen->texts, QStringList{"Maximum canvas dimension is 16,000 pixels."});
        QCOMPARE(editor.canvas()->size(), QSize(width, height));
        // A refusal must not leave an empty step that the user would have to undo.
        QCOMPARE(editor.canvas()->undo_steps(), 0);
    } else {
        QCOMPARE(editor.canvas()->size(), QSize(width, height + 500));
        // Row height + 499 is the last of the 500 added: for a height of 100 the canvas is 600
        // high and row 599 must be white.
        QCOMPARE(editor.canvas()->result().pixel(10, height + 499), qRgb(255, 255, 255));
    }
}

void ScreenshotEditorTest::canvas_size_asks_before_shrinking_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("answer"); // to the shrink question, 0 when none is expected
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("steps");
    // With No the canvas keeps its 200 x 100 and gains no undo step.
    QTest::newRow("narrower, No") << 150 << 100 << int(QMessageBox::No) << QSize(200, 100) << 0;
    QTest::newRow("narrower, Yes") << 150 << 100 << int(QMessageBox::Yes) << QSize(150, 100) << 1;
    // One smaller dimension is enough to bring up the question, even when the other one grows from
    // 200 to 300.
    QTest::newRow("shorter but wider, Yes") << 300 << 50 << int(QMessageBox::Yes) << QSize(300, 50) << 1;
    QTest::newRow("larger, no question") << 300 << 200 << 0 << QSize(300, 200) << 1;
    // An unchanged size is neither a shrink nor a change: no question and no undo step.
    QTest::newRow("same size") << 200 << 100 << 0 << QSize(200, 100) << 0;
}

void ScreenshotEditorTest::canvas_size_asks_before_shrinking() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, answer);
    QFETCH(QSize, expected);
    QFETCH(int, steps);
    ScreenshotEditor editor(white_image(200, 100));
    editor.show();
    // The answers are used in the order the dialogs appear: width, height, then the question if
    // the row expects one.
    QList<Answer> answers{int_value(width), int_value(height)};
    // Zero stands for "no question"; the values of Yes and No are both other than zero.
    if (answer)
        answers << button(QMessageBox::StandardButton(answer));
    const auto seen = answer_modals(answers);
    button(&editor, "Canvas Size…")->click();
    QVERIFY(wait_seen(seen, answers.size()));
    QCOMPARE(seen->titles.mid(0, 2), (QStringList{"Canvas width", "Canvas height"}));
    QCOMPARE(seen->texts.mid(0, 2), (QStringList{"Width (pixels):", "Height (pixels):"}));
    if (answer) {
        QCOMPARE(seen->titles.at(2), QStringLiteral("Shrink canvas?"));
        QCOMPARE(seen->texts.at(2),
                 QStringLiteral("Shrinking may crop content in the exported image. Continue?"));
    }
    // wait_seen accepts more dialogs than asked for; this is what catches an unexpected question
    // in the rows that grow or keep the size.
    QCOMPARE(seen->titles.size(), answers.size());
    QCOMPARE(editor.canvas()->size(), expected);
    QCOMPARE(editor.canvas()->undo_steps(), steps);

    // Cancel at the first question stops.
    const auto cancelled = answer_modal(reject());
    button(&editor, "Canvas Size…")->click();
    // One title means that the height was not asked for after the width had been cancelled.
    QCOMPARE(cancelled->titles.size(), 1);
    QCOMPARE(editor.canvas()->size(), expected);
}

void ScreenshotEditorTest::ctrl_v_prefers_a_clipboard_image() {
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Rectangle);
    drag(canvas, QPoint(30, 30), QPoint(80, 70));
    editor->select_tool(Tool::Select);
    // The point (50, 50) lies inside the rectangle just drawn, so the click selects it and Ctrl+C
    // has something to copy.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(canvas->copied_action());

    // The picture reaches the clipboard after the annotation was copied, and it is what the next
    // Ctrl+V must paste.
    QApplication::clipboard()->setImage(filled(40, 30, Qt::blue));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(canvas->actions().size(), 2);
    QVERIFY(std::holds_alternative<GraphicAction>(canvas->actions().last()));
    QCOMPARE(std::get<GraphicAction>(canvas->actions().last()).image.size(), QSize(40, 30));
    QVERIFY(editor->tool_button(Tool::Select)->isChecked());

    // Replacing the picture with text leaves no image to paste, so Ctrl+V falls back to the
    // annotation copied earlier.
    QApplication::clipboard()->setText("just text");
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(canvas->actions().size(), 3);
    // A pasted annotation is moved by 18 pixels both ways so that it does not hide the original:
    // 30 + 18 = 48. The size stays 50 x 40.
    QCOMPARE(canvas->actions().last(), Action(RectangleAction{QRect(48, 48, 50, 40), RED}));
}

// A picture copied with Copy Image in one editor, then an annotation copied with Ctrl+C in a later
// one: Ctrl+V pastes the annotation, the newer copy. A picture copied after that wins again.
void ScreenshotEditorTest::ctrl_v_pastes_the_newer_copy() {
    auto *first = new ScreenshotEditor(filled(40, 30, Qt::blue));
    make_active(first);
    // With nothing drawn in this window, Ctrl+Shift+C puts its whole picture, 40 x 30 in blue, on
    // the clipboard.
    QTest::keyClick(first, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Waits for the clipboard to hold the picture before going on; otherwise the order of the two
    // copies would not be certain.
    QTRY_VERIFY(!QApplication::clipboard()->image().isNull());

    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Rectangle);
    drag(canvas, QPoint(30, 30), QPoint(80, 70));
    editor->select_tool(Tool::Select);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    // From here the annotation is the newer copy. The picture from the first editor may not win
    // merely because it is an image.
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(canvas->actions().size(), 2);
    // The pasted action is the rectangle moved by 18, not a graphic.
    QCOMPARE(canvas->actions().last(), Action(RectangleAction{QRect(48, 48, 50, 40), RED}));

    // Changing the clipboard once more makes the picture the newer copy. Its size of 20 x 10 tells
    // it from the blue one.
    QApplication::clipboard()->setImage(filled(20, 10, Qt::green));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(canvas->actions().size(), 3);
    QVERIFY(std::holds_alternative<GraphicAction>(canvas->actions().last()));
    QCOMPARE(std::get<GraphicAction>(canvas->actions().last()).image.size(), QSize(20, 10));
}

// The colour button's label changes with the tool ("Rectangle Color…" is longer than "Arrow Color…"):
// neither the button nor the window changes its width.
void ScreenshotEditorTest::tool_bar_keeps_its_width() {
    ScreenshotEditor editor(white_image(100, 100));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // The pointer is kept because the label changes in the loop, after which a lookup by "Arrow
    // Color…" would find nothing.
    QPushButton *color = button(&editor, "Arrow Color…");
    QVERIFY(color);
    const int window_width = editor.width();
    const int color_width = color->width();
    for (const ToolInfo &info : TOOL_TABLE) {
        editor.tool_button(info.tool)->click();
        // A changed label posts a request for a new layout. Delivering it now makes the widths
        // below those after the layout, not before it.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(editor.width(), window_width);
        QCOMPARE(color->width(), color_width);
        // The fixed width has to be enough for the longest label as well, or the text would be cut
        // off.
        QVERIFY2(color->width() >= color->sizeHint().width(), qPrintable(color->text()));
    }
}

void ScreenshotEditorTest::ctrl_d_duplicates_or_pastes_the_copy() {
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Number);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    editor->select_tool(Tool::Select);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    // Ctrl+D copies the selected number and places the copy 18 pixels further on, at 50 + 18 = 68.
    // The copy keeps the number 1 and does not take the next one.
    QTest::keyClick(editor, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(canvas->actions().last(), Action(NumberAction{QPoint(68, 68), 1}));
    // The selection moves on to the duplicate at index 1.
    QCOMPARE(canvas->selected(), std::optional<int>(1));
    // With nothing selected, Ctrl+D pastes the copy made earlier.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(250, 180));
    // The click at (250, 180) hit no annotation, which clears the selection.
    QCOMPARE(canvas->selected(), std::nullopt);
    QTest::keyClick(editor, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(canvas->actions().size(), 3);
    // Pasting goes on from the last position and not from the original: 68 + 18 = 86. Repeated
    // pastes therefore do not pile up on one spot.
    QCOMPARE(canvas->actions().last(), Action(NumberAction{QPoint(86, 86), 1}));
}

void ScreenshotEditorTest::keys_nudge_and_delete() {
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Circle);
    drag(canvas, QPoint(30, 30), QPoint(80, 70));
    editor->select_tool(Tool::Select);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    editor->select_tool(Tool::Arrow); // the selection outlives a change of tool
    // Each arrow key moves the selection by one pixel. Two right and one left give x = 30 + 1 =
    // 31; one down and two up give y = 30 - 1 = 29.
    QTest::keyClick(editor, Qt::Key_Right);
    QTest::keyClick(editor, Qt::Key_Right);
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClick(editor, Qt::Key_Up);
    QTest::keyClick(editor, Qt::Key_Up);
    QCOMPARE(canvas->actions().first(), Action(CircleAction{QRect(31, 29, 50, 40), RED}));
    // One step for drawing the circle and one for each of the six key presses: nudges are not
    // merged into a single step.
    QCOMPARE(canvas->undo_steps(), 7);
    QTest::keyClick(editor, Qt::Key_Delete);
    QVERIFY(canvas->actions().isEmpty());
    // Deleting is a step of its own, so one Undo brings the circle back.
    button(editor, "Undo")->click();
    QCOMPARE(canvas->actions().size(), 1);
}

void ScreenshotEditorTest::undo_key_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeyCombination>("keys");
    // How many of the two rectangles are left: 1 when the key undid a step, 2 when it did not.
    QTest::addColumn<int>("actions");
    QTest::newRow("Ctrl+Z on the canvas") << "canvas" << (Qt::CTRL | Qt::Key_Z) << 1;
    QTest::newRow("Ctrl+Z on a tool button") << "button" << (Qt::CTRL | Qt::Key_Z) << 1;
    // An editable control handles Ctrl+Z itself, for its own text, so the picture must keep both
    // rectangles.
    QTest::newRow("Ctrl+Z in the font box") << "font box" << (Qt::CTRL | Qt::Key_Z) << 2;
    QTest::newRow("Ctrl+Z in the font size box") << "size box" << (Qt::CTRL | Qt::Key_Z) << 2;
    QTest::newRow("Ctrl+Shift+Z, no redo") << "canvas" << (Qt::CTRL | Qt::SHIFT | Qt::Key_Z) << 2;
    QTest::newRow("Ctrl+Y, no redo") << "canvas" << (Qt::CTRL | Qt::Key_Y) << 2;
    // CTRL | Key_Z already yields a QKeyCombination; a single key has to be turned into one by
    // hand to fit the column.
    QTest::newRow("Z alone") << "canvas" << QKeyCombination(Qt::Key_Z) << 2;
}

void ScreenshotEditorTest::undo_key() {
    QFETCH(QString, focus);
    QFETCH(QKeyCombination, keys);
    QFETCH(int, actions);
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Rectangle);
    // The two rectangles lie apart, so the second drag draws a new one and each makes one undo
    // step.
    drag(canvas, QPoint(20, 20), QPoint(80, 70));
    drag(canvas, QPoint(120, 40), QPoint(200, 90));
    editor->select_tool(Tool::Text); // enables the font controls
    QWidget *target = canvas;
    if (focus == QLatin1String("button"))
        target = editor->tool_button(Tool::Arrow);
    else if (focus == QLatin1String("font box"))
        target = editor->findChild<QFontComboBox *>();
    else if (focus == QLatin1String("size box"))
        target = editor->findChild<QSpinBox *>();
    target->setFocus();
    // The font box and the size box can pass the focus to the line edit inside them, so a child of
    // the target counts too.
    QTRY_VERIFY(QApplication::focusWidget() == target || target->isAncestorOf(QApplication::focusWidget()));
    // The key goes to the widget that really has the focus, as from a keyboard, and not to the
    // control that was asked for.
    QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
    QCOMPARE(canvas->actions().size(), actions);
    // The drawn rectangles are the only steps here, so both counts agree. A key without effect
    // leaves 2 of each.
    QCOMPARE(canvas->undo_steps(), actions);
    QCOMPARE(button(editor, "Undo")->toolTip(), QStringLiteral("Undo the last change (Ctrl+Z)"));
}

void ScreenshotEditorTest::undo_key_leaves_a_text_being_typed() {
    // While the text dialog is open the key belongs to it: the picture keeps its rectangle and the
    // step the text will fill.
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    AnnotationCanvas *canvas = editor->canvas();
    editor->select_tool(Tool::Rectangle);
    drag(canvas, QPoint(20, 20), QPoint(80, 70));
    editor->select_tool(Tool::Text);
    // Shared with the lambda, which runs later while the dialog is open. The starting value -1
    // would show that it never ran.
    auto steps_while_typing = std::make_shared<int>(-1);
    // This runs inside the click on the canvas, between the opening and the closing of the dialog,
    // the one moment when the state "being typed" can be observed.
    answer_modal([canvas, steps_while_typing](QWidget *dialog) {
        auto *field = dialog->findChild<QLineEdit *>();
        field->setFocus();
        QTest::keyClicks(field, "Hello");
        // Goes to the line edit, where it undoes typing. The text is set outright afterwards, so
        // the result does not depend on how much was undone.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        *steps_while_typing = canvas->undo_steps();
        auto *input = qobject_cast<QInputDialog *>(dialog);
        input->setTextValue(QStringLiteral("Note"));
        input->accept();
    });
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(150, 120));
    // Two steps already: the rectangle and the one opened for the text before its dialog was
    // answered.
    QCOMPARE(*steps_while_typing, 2);
    QCOMPARE(canvas->actions().size(), 2);
    QCOMPARE(std::get<TextAction>(canvas->actions().last()).text, QStringLiteral("Note"));
    // Still two: the accepted text used the open step instead of adding a third.
    QCOMPARE(canvas->undo_steps(), 2);
}

void ScreenshotEditorTest::paste_image_from_a_file_address() {
    QTemporaryDir dir;
    const QString text_file = dir.filePath("notes.txt");
    // Creates an empty file; it has to exist so that it is passed over for not being a picture
    // rather than for being missing.
    QFile(text_file).open(QIODevice::WriteOnly);
    const QString picture = dir.filePath("picture.png");
    QVERIFY(filled(25, 15, Qt::magenta).save(picture));
    auto *mime = new QMimeData;
    // The order matters: the web address and the text file come first, so the paste must go past
    // both to find the picture.
    mime->setUrls({QUrl("https://example.invalid/a.png"), QUrl::fromLocalFile(text_file),
                   QUrl::fromLocalFile(picture)});
    // The clipboard takes ownership of the mime data, which must not be deleted here.
    QApplication::clipboard()->setMimeData(mime);
    ScreenshotEditor editor(white_image(300, 200));
    editor.show();
    button(&editor, "Paste Image")->click();
    QCOMPARE(editor.canvas()->actions().size(), 1);
    // The size 25 x 15 shows that the pasted graphic is the picture from the third address.
    QCOMPARE(std::get<GraphicAction>(editor.canvas()->actions().first()).image.size(), QSize(25, 15));
    // After a paste the tool is Select, so the new graphic can be moved at once.
    QCOMPARE(editor.canvas()->tool(), Tool::Select);
}

void ScreenshotEditorTest::paste_image_without_image() {
    QApplication::clipboard()->setText("no picture here");
    auto *editor = new ScreenshotEditor(white_image(300, 200));
    make_active(editor);
    auto seen = answer_modal(accept());
    // Ctrl+Shift+V is the key for Paste Image. Unlike the fallback of Ctrl+V, it looks for a
    // picture alone and reports when there is none.
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(seen->titles, QStringList{"Paste image"});
    QCOMPARE(seen->texts, QStringList{"Clipboard has no supported image."});
    QVERIFY(editor->canvas()->actions().isEmpty());
    // The check for a picture comes before any undo step is made.
    QCOMPARE(editor->canvas()->undo_steps(), 0);
}

void ScreenshotEditorTest::import_from_computer() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("logo.png");
    QVERIFY(filled(30, 20, Qt::darkCyan).save(picture));
    const QString broken = dir.filePath("broken.png");
    QFile bad(broken);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The file has a PNG name and a PNG beginning but no usable content, so it can be chosen in
    // the dialog and fails when it is decoded.
    bad.write("\x89PNG\r\n\x1a\n this is not an image");
    // Closing writes the buffered bytes to disk before the editor reads the file.
    bad.close();

    ScreenshotEditor editor(white_image(300, 200));
    editor.show();
    // One answer for each dialog in turn: the list of sources, the file dialog and the error
    // message.
    auto seen = answer_modals({accept(), file(broken), accept()});
    button(&editor, "Import Image…")->click();
    QVERIFY(wait_seen(seen, 3));
    QCOMPARE(seen->titles, (QStringList{"Import Image", "Import graphic", "Import graphic"}));
    // Neither import hook is set on this editor, so the computer is the single source on offer.
    QCOMPARE(seen->items.first(), QStringList{"From Computer"});
    QCOMPARE(seen->texts.last(), QStringLiteral("Could not read this image."));
    QVERIFY(editor.canvas()->actions().isEmpty());

    // The same window is used again: a failed import must not block the next one.
    seen = answer_modals({accept(), file(picture)});
    button(&editor, "Import Image…")->click();
    QVERIFY(wait_seen(seen, 2));
    QCOMPARE(editor.canvas()->actions().size(), 1);
    // Reads the graphic itself and not the canvas, so the position at which it was placed does not
    // matter.
    QCOMPARE(std::get<GraphicAction>(editor.canvas()->actions().first()).image.pixel(5, 5),
             QColor(Qt::darkCyan).rgb());
    QVERIFY(editor.tool_button(Tool::Select)->isChecked());
}

void ScreenshotEditorTest::import_offers_only_the_set_hooks() {
    ScreenshotEditor editor(white_image(300, 200));
    editor.show();
    QList<ScreenshotEditor *> history_calls, cloud_calls;
    // Setting the hook is what makes its entry appear in the list.
    editor.import_from_cloud = [&](ScreenshotEditor *e) { cloud_calls << e; };
    // Accepting without a choice takes the first entry, which is the cloud here and, once the
    // second hook is set, the history.
    auto seen = answer_modal(accept());
    button(&editor, "Import Image…")->click();
    QCOMPARE(seen->items.first(), (QStringList{"From Vexmira Cloud", "From Computer"}));
    // The hook receives the editor that asked, so whoever supplies the picture knows where to
    // deliver it.
    QCOMPARE(cloud_calls, QList<ScreenshotEditor *>{&editor});

    editor.import_from_history = [&](ScreenshotEditor *e) { history_calls << e; };
    seen = answer_modal(accept());
    button(&editor, "Import Image…")->click();
    QCOMPARE(seen->items.first(), (QStringList{"From History", "From Vexmira Cloud", "From Computer"}));
    QCOMPARE(seen->titles.first(), QStringLiteral("Import Image"));
    QCOMPARE(seen->texts.first(), QStringLiteral("Choose image source:"));
    QCOMPARE(history_calls, QList<ScreenshotEditor *>{&editor});
    // Still the one call from before: choosing the history must not call the cloud hook too.
    QCOMPARE(cloud_calls.size(), 1);
    QVERIFY(editor.canvas()->actions().isEmpty()); // the image comes later, through import_graphic_pixmap
}

void ScreenshotEditorTest::import_graphic_pixmap() {
    ScreenshotEditor editor(white_image(300, 200));
    // A null pixmap is ignored entirely: no action is added and the hidden window is not brought
    // up.
    editor.import_graphic_pixmap(QPixmap());
    QVERIFY(editor.canvas()->actions().isEmpty());
    QVERIFY(!editor.isVisible());
    // A usable picture does three things: it adds the graphic, switches to Select and shows the
    // window.
    editor.import_graphic_pixmap(QPixmap::fromImage(filled(30, 30, Qt::blue)));
    QCOMPARE(editor.canvas()->actions().size(), 1);
    QVERIFY(editor.tool_button(Tool::Select)->isChecked());
    QVERIFY(editor.isVisible());
}

void ScreenshotEditorTest::save_as_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // The first bytes of the file prove the real format, whatever the name says.
    QTest::addColumn<QByteArray>("magic");
    const QByteArray png("\x89PNG", 4);
    const QByteArray jpeg("\xff\xd8\xff", 3);
    QTest::newRow("no extension") << "edited"
                                  << "edited.png" << png;
    QTest::newRow("png") << "edited.png"
                         << "edited.png" << png;
    // The extension is recognised regardless of case, and the name is written as it was typed.
    QTest::newRow("JPG in capitals") << "Edited.JPG"
                                     << "Edited.JPG" << jpeg;
    QTest::newRow("jpeg") << "edited.jpeg"
                          << "edited.jpeg" << jpeg;
    // An extension other than those of PNG and JPEG is not replaced; .png is added after it and
    // the file is a PNG.
    QTest::newRow("other extension") << "edited.gif"
                                     << "edited.gif.png" << png;
    // Trailing dots are dropped before the extension is looked at, so this is "edited.jpg" and
    // becomes a JPEG.
    QTest::newRow("extension and a trailing dot") << "edited.jpg."
                                                  << "edited.jpg" << jpeg;
    // Without its dots the name is "edited", which has no extension and gets .png.
    QTest::newRow("two trailing dots") << "edited.."
                                       << "edited.png" << png;
}

void ScreenshotEditorTest::save_as() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    ScreenshotEditor editor(white_image(120, 80), nullptr, true);
    editor.show();
    editor.select_tool(Tool::Redact);
    // The redaction must end up in the saved file, so there is a dark area and a white one to look
    // for.
    drag(editor.canvas(), QPoint(10, 10), QPoint(60, 60));
    auto seen = answer_modals({file(dir.filePath(chosen)), accept()});
    button(&editor, "Save As...")->click();
    QVERIFY(wait_seen(seen, 2));
    QCOMPARE(seen->titles, (QStringList{"Save private file as", "Vexmira Private Viewer / Editor"}));
    QCOMPARE(seen->texts.last(), QStringLiteral("Edited image saved successfully."));
    QFile saved(dir.filePath(written));
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(written));
    QCOMPARE(saved.read(magic.size()), magic);
    const QImage image(dir.filePath(written));
    QCOMPARE(image.size(), QSize(120, 80));
    // JPEG is lossy, so the rows that save one need some room: nearly black inside the redaction
    // at (30, 30), nearly white outside it at (100, 70).
    QVERIFY(qRed(image.pixel(30, 30)) < 10);
    QVERIFY(qRed(image.pixel(100, 70)) > 245);
    // One file under the expected name: nothing under the name as it was chosen and no temporary
    // file left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QVERIFY(editor.isVisible()); // the window stays open
}

void ScreenshotEditorTest::jpeg_lays_transparency_on_white() {
    QTemporaryDir dir;
    // The format needs an alpha channel, or there would be no transparency to test.
    QImage clear(60, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ScreenshotEditor editor(clear, nullptr, true);
    editor.show();
    auto seen = answer_modals({file(dir.filePath("clear.jpg")), accept()});
    button(&editor, "Save As...")->click();
    QVERIFY(wait_seen(seen, 2));
    const QImage saved(dir.filePath("clear.jpg"));
    // JPEG cannot store transparency. A clear pixel must come out white and not black, again with
    // some room for the compression.
    QVERIFY(qRed(saved.pixel(30, 20)) > 245 && qBlue(saved.pixel(30, 20)) > 245);
    // PNG keeps the transparency.
    seen = answer_modals({file(dir.filePath("clear.png")), accept()});
    button(&editor, "Save As...")->click();
    QVERIFY(wait_seen(seen, 2));
    // The same window saved the JPEG first, so the white laid under that file must not have
    // changed the canvas.
    QCOMPARE(qAlpha(QImage(dir.filePath("clear.png")).pixel(30, 20)), 0);
}

void ScreenshotEditorTest::save_as_failure_is_reported() {
    QTemporaryDir dir;
    ScreenshotEditor editor(white_image(120, 80), nullptr, true);
    editor.show();
    // The folder does not exist, so the file cannot be created there. The second answer closes the
    // error message.
    auto seen = answer_modals({file(dir.filePath("missing-folder/edited.png")), accept()});
    button(&editor, "Save As...")->click();
    QVERIFY(wait_seen(seen, 2));
    QCOMPARE(seen->titles.last(), QStringLiteral("Vexmira Private Viewer / Editor"));
    // The message, then the system's reason.
    QCOMPARE(seen->texts.last(), QStringLiteral("Vexmira could not save the edited image.\nNo such file or directory"));
}

void ScreenshotEditorTest::save_as_asks_before_replacing_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("jpeg_type");   // the JPEG type chosen in the dialog
    QTest::addColumn<QString>("written");  // the name the picture goes to, which exists already
    QTest::addColumn<bool>("replace");     // the answer to the question
    QTest::addColumn<bool>("dialog_asks"); // the file dialog asks, rather than the editor after it
    // The dialog completes a bare name with the extension of the chosen type, so it sees that
    // edited.png exists and asks by itself.
    QTest::newRow("bare name, kept") << "edited" << false << "edited.png" << false << true;
    QTest::newRow("bare name, replaced") << "edited" << false << "edited.png" << true << true;
    QTest::newRow("bare name of the JPEG type, kept") << "edited" << true << "edited.jpg" << false << true;
    // No file named edited.gif exists, so the dialog lets it pass. The clash appears when the
    // editor adds .png, and then the editor has to ask.
    QTest::newRow("other extension, kept") << "edited.gif" << false << "edited.gif.png" << false << false;
    QTest::newRow("other extension, replaced") << "edited.gif" << false << "edited.gif.png" << true << false;
}

void ScreenshotEditorTest::save_as_asks_before_replacing() {
    QFETCH(QString, typed);
    QFETCH(bool, jpeg_type);
    QFETCH(QString, written);
    QFETCH(bool, replace);
    QFETCH(bool, dialog_asks);
    QTemporaryDir dir;
    const QString target = dir.filePath(written);
    {
        // The inner block closes the file before the editor runs, which puts the marker text on
        // disk.
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    ScreenshotEditor editor(white_image(120, 80), nullptr, true);
    editor.show();
    // The user picks the type, types the name and presses Save.
    const QString path = dir.filePath(typed);
    // A custom answer, tied to the file dialog class: it works the dialog's own widgets because
    // the chosen type and the completed name are part of what is tested.
    const Answer save(QStringLiteral("the save dialog"), &QFileDialog::staticMetaObject, [path, jpeg_type](QWidget *w) {
        auto *dialog = static_cast<QFileDialog *>(w);
        if (jpeg_type) {
            // The object name is the one Qt's own file dialog gives its list of types. One press
            // of Down goes from the first entry to the second, index 1, the JPEG type.
            auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            QVERIFY(types);
            QTest::keyClick(types, Qt::Key_Down);
            QCOMPARE(types->currentIndex(), 1);
        }
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(field);
        field->setText(path);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs, with its check for an existing file.
        static_cast<QDialog *>(dialog)->accept();
    });
    // The answers follow the dialogs: save, question, and then a third that depends on the row.
    // After a No to the editor's own question nothing more opens.
    QList<Answer> answers{save, button(replace ? QMessageBox::Yes : QMessageBox::No)};
    if (replace)
        answers << button(QMessageBox::Ok); // "Edited image saved successfully."
    else if (dialog_asks)
        answers << reject(); // the save dialog, still open after No
    auto seen = answer_modals(answers);
    button(&editor, "Save As...")->click();
    QVERIFY(wait_seen(seen, int(answers.size())));
    // The wording is the same whether the dialog or the editor asks, and it names the completed
    // file, edited.gif.png for edited.gif.
    QCOMPARE(seen->texts.at(1), QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(written));
    QFile result(target);
    QVERIFY(result.open(QIODevice::ReadOnly));
    const QByteArray bytes = result.readAll();
    if (replace) {
        QCOMPARE(seen->texts.last(), QStringLiteral("Edited image saved successfully."));
        QCOMPARE(QImage::fromData(bytes).size(), QSize(120, 80));
    } else {
        // After No the old bytes must be intact: the file may not be opened for writing before the
        // question is answered.
        QCOMPARE(bytes, QByteArray("keep me"));
    }
    // The picture must not have been written under some other name either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
}

void ScreenshotEditorTest::upload_cancel_and_title_bar_close() {
    {
        auto *editor = new ScreenshotEditor(white_image(100, 80));
        // Becomes null when the window is destroyed, which is how the cases below detect the end
        // of its life.
        QPointer<ScreenshotEditor> alive(editor);
        editor->show();
        QSignalSpy accepted(editor, &ScreenshotEditor::accepted);
        QSignalSpy cancelled(editor, &ScreenshotEditor::cancelled);
        editor->select_tool(Tool::Redact);
        drag(editor->canvas(), QPoint(10, 10), QPoint(40, 40));
        // The signal is emitted during the click, so the spy can be read on the next line without
        // waiting.
        button(editor, "Upload")->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(cancelled.size(), 0);
        const QImage sent = accepted.first().first().value<QPixmap>().toImage();
        // Two QImages are equal only if their formats match too, hence the conversion before the
        // comparison. The redaction has to be part of what is sent.
        QCOMPARE(sent.convertToFormat(QImage::Format_RGB32), editor->canvas()->result());
        // Closing the window leaves its destruction to the event loop, so this has to wait; a
        // plain QVERIFY would come too early.
        QTRY_VERIFY(!alive); // closed and destroyed
    }
    {
        auto *editor = new ScreenshotEditor(white_image(100, 80), nullptr, true);
        QPointer<ScreenshotEditor> alive(editor);
        editor->show();
        QSignalSpy accepted(editor, &ScreenshotEditor::accepted);
        QSignalSpy cancelled(editor, &ScreenshotEditor::cancelled);
        button(editor, "← Back to My Cloud")->click();
        // Leaving by the return button sends cancelled once and no accepted, in document mode as
        // well.
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(accepted.size(), 0);
        QTRY_VERIFY(!alive);
    }
    {
        // A receiver that deletes the window at once.
        auto *editor = new ScreenshotEditor(white_image(100, 80));
        QPointer<ScreenshotEditor> alive(editor);
        editor->show();
        // The window is gone when the signal returns, so the code that emits it must not touch the
        // editor's members afterwards.
        connect(editor, &ScreenshotEditor::accepted, editor, [editor] { delete editor; });
        button(editor, "Upload")->click();
        // Checked without waiting: the delete happened inside the click.
        QVERIFY(!alive);
    }
    {
        auto *editor = new ScreenshotEditor(white_image(100, 80));
        QPointer<ScreenshotEditor> alive(editor);
        editor->show();
        QSignalSpy accepted(editor, &ScreenshotEditor::accepted);
        QSignalSpy cancelled(editor, &ScreenshotEditor::cancelled);
        QVERIFY(editor->close()); // as the title bar's close button does
        QTRY_VERIFY(!alive);
        // The title bar is a third way out and sends neither signal, so a listener must not count
        // on getting one of the two.
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(cancelled.size(), 0);
    }
}

void ScreenshotEditorTest::new_document_outlives_its_maker() {
    QWidget owner;
    auto *maker = new ScreenshotEditor(white_image(100, 80), &owner);
    // The maker has a parent, which owns it, and is still a window of its own.
    QVERIFY(maker->isWindow());
    QList<ScreenshotEditor *> history_calls;
    maker->import_from_history = [&](ScreenshotEditor *e) { history_calls << e; };
    // Does nothing when called; it is here so that its entry shows up in the new document's list.
    maker->import_from_cloud = [](ScreenshotEditor *) {};
    make_active(maker);
    auto seen = answer_modals({int_value(640), int_value(480)});
    // Ctrl+N asks for the width and then the height, each in a dialog with the same title.
    QTest::keyClick(maker, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(wait_seen(seen, 2));
    QCOMPARE(seen->titles, (QStringList{"New Document", "New Document"}));
    QCOMPARE(seen->texts, (QStringList{"Width (pixels):", "Height (pixels):"}));
    QCOMPARE(maker->document_windows().size(), 1);
    // A QPointer, because the point of the test is whether this window survives its maker.
    QPointer<ScreenshotEditor> made = maker->document_windows().first();
    // With no parent the document is not destroyed along with the maker or the owner.
    QVERIFY(made->parent() == nullptr);
    QVERIFY(made->isVisible());
    QVERIFY(made->document_mode());
    QCOMPARE(made->windowTitle(), QStringLiteral("Vexmira — Untitled Document"));
    QCOMPARE(made->canvas()->result(), white_image(640, 480));

    QVERIFY(maker->close());
    // Waits until the owner has no editor among its children, which means the maker is really
    // destroyed and not merely hidden, while the document still exists.
    QTRY_VERIFY(made && owner.findChildren<ScreenshotEditor *>().isEmpty());
    QVERIFY(made->isVisible());
    seen = answer_modal(accept());
    button(made, "Import Image…")->click();
    // The document has both hooks although its maker is gone, so it must hold its own copies of
    // them.
    QCOMPARE(seen->items.first(), (QStringList{"From History", "From Vexmira Cloud", "From Computer"}));
    // The hook is called with the new document and not with the window it was taken from.
    QCOMPARE(history_calls, QList<ScreenshotEditor *>{made.data()});

    // Cancelling the size question makes nothing.
    seen = answer_modal(reject());
    button(made, "New")->click();
    QCOMPARE(made->document_windows().size(), 0);
    // It has no parent to delete it. Doing so here also ends it before the local list that its
    // hook refers to.
    delete made.data();
}

void ScreenshotEditorTest::graphic_buttons() {
    ScreenshotEditor editor(white_image(400, 300));
    editor.show();
    editor.select_tool(Tool::Redact);
    drag(editor.canvas(), QPoint(10, 10), QPoint(300, 200));
    editor.import_graphic_pixmap(filled(100, 50, Qt::blue)); // index 1, over the redaction
    // Larger multiplies both sides by 1.25 and Smaller by 0.8. The size is stored in whole pixels,
    // so 50 becomes 62 and not 62.5.
    button(&editor, "Larger")->click();
    QCOMPARE(std::get<GraphicAction>(editor.canvas()->actions()[1]).image.size(),
             QSize(125, 62)); // 62.5 -> 62
    // 125 x 0.8 = 100 and 62 x 0.8 = 49.6, rounded to 50, so this pair of clicks returns to the
    // starting size.
    button(&editor, "Smaller")->click();
    QCOMPARE(std::get<GraphicAction>(editor.canvas()->actions()[1]).image.size(),
             QSize(100, 50)); // 49.6 -> 50
    // The graphic trades places with the redaction and moves to index 0. Later actions are painted
    // over earlier ones, so (50, 40) now shows black.
    button(&editor, "Send Back")->click();
    QVERIFY(std::holds_alternative<GraphicAction>(editor.canvas()->actions()[0]));
    QCOMPARE(editor.canvas()->result().pixel(50, 40), qRgb(0, 0, 0));
    button(&editor, "Bring Forward")->click();
    QCOMPARE(editor.canvas()->result().pixel(50, 40), QColor(Qt::blue).rgb());
    // The redaction, the import, two changes of size and two changes of order: each is one undo
    // step.
    QCOMPARE(editor.canvas()->undo_steps(), 6);
}

// Supplies main() with a QApplication and runs the slots. The class is declared in a .cpp file, so
// the output of moc has to be included below for Q_OBJECT to link.
QTEST_MAIN(ScreenshotEditorTest)
#include "screenshot_editor_test.moc"
