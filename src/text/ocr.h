#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

class QImage;

namespace vexmira {

// How long one Tesseract run may take before it is killed.
constexpr int OCR_TIMEOUT_MS = 30000;

// A failed recognition. The message is meant for the user and is shown unchanged.
class OCRError : public std::runtime_error {
public:
    explicit OCRError(const QString &message);
    QString message() const { return text; }

private:
    QString text;
};

// One recognised word with its box in pixels of the image given.
struct OCRWord {
    QString text;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    double confidence = 0;
    // Tesseract's block, paragraph and line numbers as written in its output; together they name the
    // line the word belongs to.
    QString block;
    QString paragraph;
    QString line;

    friend bool operator==(const OCRWord &, const OCRWord &) = default;
};

// The recognised text with surrounding white space removed; empty when nothing was read.
QString extract_text(const QImage &image, int timeout_ms = OCR_TIMEOUT_MS);

// The recognised text with indentation and the spaces between words kept; empty when nothing was read.
QString extract_code(const QImage &image, int timeout_ms = OCR_TIMEOUT_MS);

// The recognised words in Tesseract's order; empty when nothing was read.
QList<OCRWord> extract_words(const QImage &image, int timeout_ms = OCR_TIMEOUT_MS);

// All three block the calling thread until Tesseract has finished or the time limit has passed, and
// throw OCRError on failure.

// The Tesseract executable and, for a bundled copy, its language-data folder.
struct TesseractRuntime {
    QString executable;
    std::optional<QString> tessdata;

    friend bool operator==(const TesseractRuntime &, const TesseractRuntime &) = default;
};

// Where Tesseract is found: a bundled copy beside the Windows program, else `tesseract` from the search
// path with its own installed data.
TesseractRuntime tesseract_runtime();

// The first of `folders` that holds both `tesseract.exe` and a `tessdata` folder, else the plain
// command `tesseract`.
TesseractRuntime tesseract_runtime_in(const QStringList &folders);

// The full command line of one run: the executable, the optional data folder, then `run_args`.
QStringList tesseract_args(const TesseractRuntime &runtime, const QStringList &run_args);

// Tesseract's standard output turned into the code layout: trailing white space off every line, blank
// lines off the start and the end only.
QString code_layout(const QString &output);

// Tesseract's TSV output turned into word records: the header, short rows, blank words, unparsable
// numbers and the page/block/paragraph/line rows (confidence below 0) are skipped.
QList<OCRWord> parse_tsv(const QString &output);

} // namespace vexmira
