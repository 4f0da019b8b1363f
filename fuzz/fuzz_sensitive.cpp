// libFuzzer target: any text given to detect_sensitive ends in sorted, disjoint matches whose values are
// the text at their offsets.

#include "text/sensitive.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The code points of `text`, an unpaired surrogate counting as one.
std::vector<char32_t> code_points(const QString &text) {
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses UTF-8 (well-formed text) or raw UTF-16 (any code units, lone surrogates too).
    QString text;
    if (data[0] & 1)
        text = QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    else
        text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QList<vexmira::SensitiveMatch> found = vexmira::detect_sensitive(text);
    const std::vector<char32_t> points = code_points(text);
    int previous_end = 0;
    for (const vexmira::SensitiveMatch &m : found) {
        if (m.kind.isEmpty() || m.start < previous_end || m.end <= m.start || size_t(m.end) > points.size())
            std::abort();
        const std::vector<char32_t> value = code_points(m.value);
        if (!std::equal(value.begin(), value.end(), points.begin() + m.start, points.begin() + m.end))
            std::abort();
        previous_end = m.end;
    }

    // An ASCII text gives the same values after a line of other characters, only shifted.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        const QList<vexmira::SensitiveMatch> after =
            vexmira::detect_sensitive(QStringLiteral("\u00e9\n") + text);
        if (after.size() != found.size())
            std::abort();
        for (qsizetype i = 0; i < found.size(); ++i)
            if (after[i].kind != found[i].kind || after[i].value != found[i].value ||
                after[i].start != found[i].start + 2 || after[i].end != found[i].end + 2)
                std::abort();
    }
    return 0;
}
