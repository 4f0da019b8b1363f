// The editor's text actions: recognise the canvas's result with Tesseract, copy the text or the code,
// list the sensitive values, or cover them with redaction boxes.

#include "editor/screenshot_editor.h"

#include "editor/annotation_canvas.h"
#include "text/ocr.h"
#include "text/redaction.h"
#include "text/sensitive.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

namespace vexmira {

namespace {

// Each handler follows the same path: take the canvas's result, recognise it under a busy cursor,
// leave early with a message on an OCRError or an empty outcome, and only then act. Until that
// last step neither the clipboard nor the canvas is touched, so an early exit leaves both as they
// were. No recognition result is kept between actions, so each one works on the canvas as it
// stands when called.
const QString OCR_TITLE = QStringLiteral("Vexmira OCR");
const QString SENSITIVE_TITLE = QStringLiteral("Vexmira Sensitive Information");
const QString REDACT_TITLE = QStringLiteral("Vexmira Auto Redact");

// Recognition blocks the GUI thread; the busy cursor says so for its duration.
struct BusyCursor {
    // Qt keeps override cursors on a stack, so each push here needs exactly one pop in the
    // destructor. A copy would pop twice, hence the deleted copy operations.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

void ScreenshotEditor::_copy_text() {
    QString text;
    try {
        // Scoped to the try block so that the cursor is restored before either the catch handler
        // or the code below opens a message box. The text is declared outside because it must
        // outlive that scope.
        BusyCursor busy;
        text = extract_text(canvas_widget->result());
    } catch (const OCRError &error) {
        QMessageBox::warning(this, OCR_TITLE, error.message());
        return;
    }
    if (text.isEmpty()) {
        QMessageBox::information(this, OCR_TITLE, QStringLiteral("No readable text was found."));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    QMessageBox::information(this, OCR_TITLE, QStringLiteral("Recognized text copied to clipboard."));
}

void ScreenshotEditor::_copy_code() {
    QString code;
    try {
        BusyCursor busy;
        code = extract_code(canvas_widget->result());
    } catch (const OCRError &error) {
        QMessageBox::warning(this, OCR_TITLE, error.message());
        return;
    }
    if (code.isEmpty()) {
        QMessageBox::information(this, OCR_TITLE,
                                 QStringLiteral("No readable code or terminal text was found."));
        return;
    }
    QGuiApplication::clipboard()->setText(code);
    QMessageBox::information(this, OCR_TITLE, QStringLiteral("Code copied to clipboard."));
}

void ScreenshotEditor::_detect_sensitive() {
    QString text;
    try {
        BusyCursor busy;
        text = extract_text(canvas_widget->result());
    } catch (const OCRError &error) {
        QMessageBox::warning(this, SENSITIVE_TITLE, error.message());
        return;
    }
    const QList<SensitiveMatch> matches = detect_sensitive(text);
    if (matches.isEmpty()) {
        QMessageBox::information(this, SENSITIVE_TITLE, QStringLiteral("No sensitive information detected."));
        return;
    }
    // The heading and an empty line come first, then one line per match, so two matches give four
    // lines.
    QStringList lines{QStringLiteral("Vexmira detected:"), QString()};
    for (const SensitiveMatch &match : matches)
        lines << match.kind + QStringLiteral(": ") + match.value;
    // Built as an object because the static QMessageBox helpers offer no way to set the text
    // format.
    QMessageBox box(QMessageBox::Warning, SENSITIVE_TITLE, lines.join(QLatin1Char('\n')), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText); // recognised text is shown as it is, never as markup
    box.exec();
}

void ScreenshotEditor::_auto_redact() {
    QList<OCRWord> words;
    try {
        BusyCursor busy;
        words = extract_words(canvas_widget->result());
    } catch (const OCRError &error) {
        QMessageBox::warning(this, REDACT_TITLE, error.message());
        return;
    }
    if (words.isEmpty()) {
        QMessageBox::information(this, REDACT_TITLE, QStringLiteral("No readable text was found."));
        return;
    }
    // The rectangles go to the canvas unchanged, so they must already be in the coordinates
    // add_redactions expects.
    const QList<QRect> rects = redaction_rects(words);
    if (rects.isEmpty()) {
        QMessageBox::information(this, REDACT_TITLE, QStringLiteral("No sensitive information detected."));
        return;
    }
    canvas_widget->add_redactions(rects);
    // The number shown counts rectangles: three entries in the list read as "3 sensitive item(s)
    // redacted".
    QMessageBox::information(
        this, REDACT_TITLE,
        QStringLiteral("%1 sensitive item(s) redacted. Use Undo to remove a redaction.").arg(rects.size()));
}

} // namespace vexmira
