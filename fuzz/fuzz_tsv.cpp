// libFuzzer target: any Tesseract output ends in word records with text and a confidence of 0 or more,
// and in a code layout without trailing spaces or blank lines at its ends.

#include "text/ocr.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const vexmira::OCRWord &word : vexmira::parse_tsv(output)) {
        if (word.text.isEmpty() || word.text != word.text.trimmed() || !(word.confidence >= 0))
            std::abort();
    }
    const QString code = vexmira::code_layout(output);
    if (!code.isEmpty()) {
        const QStringList lines = code.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            if (!line.isEmpty() && line.back().isSpace())
                std::abort();
        if (lines.front().trimmed().isEmpty() || lines.back().trimmed().isEmpty())
            std::abort();
    }
    return 0;
}
