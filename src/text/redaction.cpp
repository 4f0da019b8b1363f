/*
 * Turns recognised words into rectangles to cover. Words are grouped by block, paragraph and line
 * number, each line is sorted from left to right and joined into one string, and the detector
 * searches that string. The offsets it reports are mapped back to the words they touch, whose
 * boxes are united and padded. Each line is searched alone, so a value that runs over two lines is
 * not seen as one.
 */
#include "text/redaction.h"

#include "text/ocr.h"
#include "text/sensitive.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace vexmira {

namespace {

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
        // The words "SSN:" and "123-45-6789" give the text "SSN: 123-45-6789" with spans {0, 4}
        // and {5, 16}. The match at 5 to 16 then touches the second word only, and the label stays
        // visible.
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
                // Both ranges exclude their end, so a word that stops where the match starts is
                // left out. A word that is only partly inside the match is covered whole.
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

} // namespace vexmira
