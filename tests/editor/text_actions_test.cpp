// The editor's text actions with real Tesseract on rendered DejaVu Sans text.

#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"
#include "text/ocr.h"

#include "editor_test_support.h"
#include "modal.h"

#include <QClipboard>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// Black DejaVu Sans text on white, one line per entry, the first baseline at `origin`.
QImage text_image(const QStringList &lines, QPoint origin = QPoint(30, 60), QSize size = QSize(900, 260)) {
    // A format without alpha keeps the page opaque, and the undo tests compare this whole image
    // with the canvas result.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, unlike one in points, does not change with the screen's DPI, so the
    // recogniser gets the same glyph height on different displays.
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baselines are 50 pixels apart: with the default origin, three lines stand at y = 60, 110 and
    // 160.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(origin + QPoint(0, 50 * i), lines[i]);
    return image;
}

// Clicks the button, answers the message box it shows and returns what the box said.
std::shared_ptr<SeenDialogs> run(ScreenshotEditor &editor, const QString &label) {
    // The answer has to be armed before the click, because click() runs the button's handlers
    // directly and a modal box opened there holds the call until it is closed. Callers read the
    // titles and texts as soon as this returns.
    auto seen = answer_modal(accept(), 60000);
    button(&editor, label)->click();
    return seen;
}

// The box expected for a redaction running from one recognised word to another: their union with 4
// pixels added on every side. Clamping moves only the corner, while the size keeps its full 8
// extra pixels. A word at left 2 with width 100 gives x = 0 and width 108, so the margin is 2
// pixels on the left and 6 on the right.
QRect padded(const OCRWord &first, const OCRWord &last) {
    const int left = std::min(first.left, last.left), top = std::min(first.top, last.top);
    const int right = std::max(first.left + first.width, last.left + last.width);
    const int bottom = std::max(first.top + first.height, last.top + last.height);
    return QRect(std::max(0, left - 4), std::max(0, top - 4), right - left + 8, bottom - top + 8);
}

} // namespace

// Drives a real editor through its buttons and judges the outcome by the message box, the
// clipboard and the canvas. Where pixel positions matter, the tests run the recogniser on the same
// image themselves instead of fixing coordinates that depend on font rendering.
class TextActionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void nothing_readable_data();
    void nothing_readable();
    void without_tesseract_data();
    void without_tesseract();
    void copy_text();
    void copy_code_keeps_indentation();
    void detect_sensitive_lists_every_value();
    void auto_redact_covers_one_word();
    void auto_redact_spans_a_split_phone_number();
    void auto_redact_at_the_top_left_corner();
    void copy_text_skips_redacted_words();
};

// A failure here makes Qt Test skip the test functions, so a missing program gives one clear
// message instead of a string of failed comparisons.
void TextActionsTest::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
        QFAIL("tesseract is needed for these tests (scripts/install-deps installs it)");
}

// Runs after each test and each data row. The clipboard outlives an editor, so text left from one
// run could otherwise satisfy or spoil the checks of the next.
void TextActionsTest::cleanup() {
    QApplication::clipboard()->clear();
}

void TextActionsTest::nothing_readable_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("Copy Text") << "Copy Text"
                               << "Vexmira OCR"
                               << "No readable text was found.";
    QTest::newRow("Copy Code") << "Copy Code"
                               << "Vexmira OCR"
                               << "No readable code or terminal text was found.";
    // On the same blank image this button reports that nothing sensitive was found, while Auto
    // Redact reports that there was no text.
    QTest::newRow("Detect Sensitive") << "Detect Sensitive"
                                      << "Vexmira Sensitive Information"
                                      << "No sensitive information detected.";
    QTest::newRow("Auto Redact") << "Auto Redact"
                                 << "Vexmira Auto Redact"
                                 << "No readable text was found.";
}

void TextActionsTest::nothing_readable() {
    QFETCH(QString, label);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ScreenshotEditor editor(blank);
    editor.show();
    const auto seen = run(editor, label);
    QCOMPARE(seen->titles, QStringList{title});
    QCOMPARE(seen->texts, QStringList{message});
    QCOMPARE(editor.canvas()->undo_steps(), 0);
    QVERIFY(QApplication::clipboard()->text().isEmpty());
}

// The same buttons and titles apply. The message column goes unread, since every button reports a
// missing program in the same words.
void TextActionsTest::without_tesseract_data() {
    nothing_readable_data();
}

void TextActionsTest::without_tesseract() {
    QFETCH(QString, label);
    QFETCH(QString, title);
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // With an empty folder as the whole search path, the program cannot be found even though
    // initTestCase() has just found it.
    qputenv("PATH", empty.path().toLocal8Bit());
    ScreenshotEditor editor(text_image({"Contact bob@example.com"}), nullptr, true);
    editor.show();
    const auto seen = run(editor, label);
    // Restored before the first comparison, because a failing QCOMPARE returns from the function
    // at once and would leave later tests without their PATH.
    qputenv("PATH", path);
    QCOMPARE(seen->titles, QStringList{title});
    QCOMPARE(seen->texts, QStringList{"Tesseract OCR is not installed"});
    QCOMPARE(editor.canvas()->undo_steps(), 0);
}

void TextActionsTest::copy_text() {
    ScreenshotEditor editor(text_image({"Hello World 42", "Second line here"}));
    editor.show();
    const auto seen = run(editor, "Copy Text");
    QCOMPARE(seen->titles, QStringList{"Vexmira OCR"});
    QCOMPARE(seen->texts, QStringList{"Recognized text copied to clipboard."});
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Hello World 42\nSecond line here"));
}

void TextActionsTest::copy_code_keeps_indentation() {
    // Code layout keeps the wide gaps between words, which plain text closes up.
    const QImage image = text_image({"int x        = 42;", "return x;"});
    ScreenshotEditor editor(image);
    editor.show();
    const auto seen = run(editor, "Copy Code");
    QCOMPARE(seen->texts, QStringList{"Code copied to clipboard."});
    const QString copied = QApplication::clipboard()->text();
    // The exact width of the gap depends on the recogniser, so the copy is compared with a direct
    // call on the same image. The checks below then pin only what matters: at least three spaces
    // after "x", and the second line unindented at the end.
    QCOMPARE(copied, extract_code(image));
    QVERIFY2(copied.startsWith(QLatin1String("int x   ")), qPrintable(copied));
    QVERIFY2(copied.endsWith(QLatin1String("\nreturn x;")), qPrintable(copied));
}

void TextActionsTest::detect_sensitive_lists_every_value() {
    ScreenshotEditor editor(text_image({"Contact bob@example.com today", "Call (555) 123-4567 now"}));
    editor.show();
    // Detection only reports, so the picture must be the same afterwards and there must be nothing
    // to undo.
    const QImage before = editor.canvas()->result();
    const auto seen = run(editor, "Detect Sensitive");
    QCOMPARE(seen->titles, QStringList{"Vexmira Sensitive Information"});
    QCOMPARE(seen->texts, QStringList{"Vexmira detected:\n\nEmail address: bob@example.com\n"
                                      "Phone number: (555) 123-4567"});
    QCOMPARE(editor.canvas()->result(), before);
    QCOMPARE(editor.canvas()->undo_steps(), 0);
}

void TextActionsTest::auto_redact_covers_one_word() {
    const QImage image = text_image({"Contact bob@example.com today"});
    const QList<OCRWord> words = extract_words(image);
    const auto mail =
        std::find_if(words.begin(), words.end(), [](const OCRWord &w) { return w.text.contains('@'); });
    // Guards the dereferences below, which need a recognised word containing "@".
    QVERIFY(mail != words.end());
    ScreenshotEditor editor(image);
    editor.show();
    auto seen = run(editor, "Auto Redact");
    QCOMPARE(seen->titles, QStringList{"Vexmira Auto Redact"});
    QCOMPARE(seen->texts, QStringList{"1 sensitive item(s) redacted. Use Undo to remove a redaction."});
    QCOMPARE(editor.canvas()->actions(), QList<Action>{RedactAction{padded(*mail, *mail)}});
    // Pins the margin to the pixel: for a word at (100, 40) the box starts at (96, 36), which is
    // black, and (95, 35) is still white.
    QCOMPARE(editor.canvas()->result().pixel(mail->left - 4, mail->top - 4), qRgb(0, 0, 0));
    QCOMPARE(editor.canvas()->result().pixel(mail->left - 5, mail->top - 5), qRgb(255, 255, 255));
    QCOMPARE(editor.canvas()->undo_steps(), 1);

    // A second run finds the value covered.
    seen = run(editor, "Auto Redact");
    QCOMPARE(seen->texts, QStringList{"No sensitive information detected."});
    // A run that finds nothing adds no empty undo step, so the single undo below still removes the
    // first run's box.
    QCOMPARE(editor.canvas()->undo_steps(), 1);

    editor.canvas()->undo();
    QCOMPARE(editor.canvas()->result(), image);
}

// The recogniser splits "(555) 123-4567" at the space, so one value covers two words and must get
// one box reaching from the first to the last.
void TextActionsTest::auto_redact_spans_a_split_phone_number() {
    const QImage image =
        text_image({"Call (555) 123-4567 now", "and mail bob@example.com or", "ann@example.org"});
    const QList<OCRWord> words = extract_words(image);
    const auto find = [&](const QString &text) {
        return *std::find_if(words.begin(), words.end(), [&](const OCRWord &w) { return w.text == text; });
    };
    ScreenshotEditor editor(image);
    editor.show();
    const auto seen = run(editor, "Auto Redact");
    // Counts values, not words: the three items here cover four words.
    QCOMPARE(seen->texts, QStringList{"3 sensitive item(s) redacted. Use Undo to remove a redaction."});
    // The list comparison is sensitive to order: the boxes are expected as the values stand in the
    // text, the phone number first.
    QCOMPARE(editor.canvas()->actions(),
             (QList<Action>{RedactAction{padded(find("(555)"), find("123-4567"))},
                            RedactAction{padded(find("bob@example.com"), find("bob@example.com"))},
                            RedactAction{padded(find("ann@example.org"), find("ann@example.org"))}}));
    // All boxes of one run are one undo step.
    editor.canvas()->undo();
    QVERIFY(editor.canvas()->actions().isEmpty());
    QCOMPARE(editor.canvas()->result(), image);
}

// Text drawn this close to the corner makes the margin reach past the image edge, which exercises
// the clamping.
void TextActionsTest::auto_redact_at_the_top_left_corner() {
    const QImage image = text_image({"bob@example.com is here"}, QPoint(1, 22), QSize(600, 80));
    const QList<OCRWord> words = extract_words(image);
    QVERIFY(!words.isEmpty());
    const OCRWord mail = words.first();
    // Without this check, a font rendered slightly further in would let the test pass without any
    // clamping taking place.
    QVERIFY2(mail.left < 4 && mail.top < 4, qPrintable(QString("%1,%2").arg(mail.left).arg(mail.top)));
    ScreenshotEditor editor(image);
    editor.show();
    run(editor, "Auto Redact");
    QCOMPARE(editor.canvas()->actions().size(), 1);
    const QRect box = std::get<RedactAction>(editor.canvas()->actions().first()).rect;
    QCOMPARE(box.topLeft(), QPoint(0, 0));
    // The size is not reduced by the part cut off at the edge: a word 200 wide still gets a box
    // 208 wide.
    QCOMPARE(box.size(), QSize(mail.width + 8, mail.height + 8));
}

void TextActionsTest::copy_text_skips_redacted_words() {
    ScreenshotEditor editor(text_image({"Keep this SECRETWORD visible"}));
    editor.show();
    // Cover the third word with a redaction drawn by hand, found from its recognised box.
    const QList<OCRWord> words = extract_words(editor.canvas()->result());
    const auto secret = std::find_if(words.begin(), words.end(),
                                     [](const OCRWord &w) { return w.text == QLatin1String("SECRETWORD"); });
    QVERIFY(secret != words.end());
    // The tool must be active before the press, since the drag takes its meaning from it.
    editor.select_tool(Tool::Redact);
    // The drag starts and ends 3 pixels outside the word, so its edges are covered too. Image
    // coordinates are passed unchanged as widget positions.
    QTest::mousePress(editor.canvas(), Qt::LeftButton, {}, QPoint(secret->left - 3, secret->top - 3));
    QTest::mouseRelease(editor.canvas(), Qt::LeftButton, {},
                        QPoint(secret->left + secret->width + 3, secret->top + secret->height + 3));
    run(editor, "Copy Text");
    const QString copied = QApplication::clipboard()->text();
    // Looks for a part of the word, so a partly readable remainder fails as well. Only the start
    // and end of the copy are checked below, because the recogniser may read something into the
    // black bar between them.
    QVERIFY2(!copied.contains(QLatin1String("SECRET")), qPrintable(copied));
    QVERIFY2(copied.startsWith(QLatin1String("Keep this")), qPrintable(copied));
    QVERIFY2(copied.endsWith(QLatin1String("visible")), qPrintable(copied));
}

// Supplies main() with the application object that widgets and the clipboard need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TextActionsTest)
#include "text_actions_test.moc"
