// The editor's text actions: recognise the canvas's result with Tesseract, copy the text or the code,
// list the sensitive values, or cover them with redaction boxes.

#include "editor/screenshot_editor.h"

#include "editor/annotation_canvas.h"
#include "editor/text_actions.h"
#include "text/ocr.h"
#include "text/sensitive.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

#include <algorithm>
#include <map>
#include <tuple>

namespace vexmira {

namespace {

const QString OCR_TITLE = QStringLiteral("Vexmira OCR");
const QString SENSITIVE_TITLE = QStringLiteral("Vexmira Sensitive Information");
const QString REDACT_TITLE = QStringLiteral("Vexmira Auto Redact");
constexpr int REDACTION_PADDING = 4;

// Recognition blocks the GUI thread; the busy cursor says so for its duration.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

int code_points(const QString &text) {
    return static_cast<int>(text.toUcs4().size());
}

} // namespace

QList<QRect> redaction_rects(const QList<OCRWord> &words) {
    // Lines in the order in which their first word stands in the list.
    using LineKey = std::tuple<QString, QString, QString>;
    std::map<LineKey, int> line_index;
    QList<QList<OCRWord>> lines;
    for (const OCRWord &word : words) {
        const LineKey key{word.block, word.paragraph, word.line};
        auto found = line_index.find(key);
        if (found == line_index.end()) {
            found = line_index.emplace(key, static_cast<int>(lines.size())).first;
            lines.append(QList<OCRWord>());
        }
        lines[found->second].append(word);
    }

    QList<QRect> rects;
    for (QList<OCRWord> &line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const OCRWord &a, const OCRWord &b) { return a.left < b.left; });
        // The line's text, and each word's span in it, in code points as the detector counts them.
        QString text;
        QList<std::pair<int, int>> spans;
        int offset = 0;
        for (const OCRWord &word : line) {
            if (!spans.isEmpty()) {
                text += QLatin1Char(' ');
                ++offset;
            }
            const int length = code_points(word.text);
            spans.append({offset, offset + length});
            text += word.text;
            offset += length;
        }
        for (const SensitiveMatch &match : detect_sensitive(text)) {
            bool any = false;
            int left = 0, top = 0, right = 0, bottom = 0;
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (!(spans[i].first < match.end && spans[i].second > match.start))
                    continue;
                const OCRWord &word = line[i];
                if (!any) {
                    left = word.left;
                    top = word.top;
                    right = word.left + word.width;
                    bottom = word.top + word.height;
                    any = true;
                } else {
                    left = std::min(left, word.left);
                    top = std::min(top, word.top);
                    right = std::max(right, word.left + word.width);
                    bottom = std::max(bottom, word.top + word.height);
                }
            }
            if (!any)
                continue;
            // Padded on every side; at the image's edge the box starts at 0 and keeps its full size.
            rects.append(QRect(std::max(0, left - REDACTION_PADDING), std::max(0, top - REDACTION_PADDING),
                               right - left + 2 * REDACTION_PADDING, bottom - top + 2 * REDACTION_PADDING));
        }
    }
    return rects;
}

void ScreenshotEditor::_copy_text() {
    QString text;
    try {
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
    QStringList lines{QStringLiteral("Vexmira detected:"), QString()};
    for (const SensitiveMatch &match : matches)
        lines << match.kind + QStringLiteral(": ") + match.value;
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
    const QList<QRect> rects = redaction_rects(words);
    if (rects.isEmpty()) {
        QMessageBox::information(this, REDACT_TITLE, QStringLiteral("No sensitive information detected."));
        return;
    }
    canvas_widget->add_redactions(rects);
    QMessageBox::information(
        this, REDACT_TITLE,
        QStringLiteral("%1 sensitive item(s) redacted. Use Undo to remove a redaction.").arg(rects.size()));
}

} // namespace vexmira
