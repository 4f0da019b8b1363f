#include "text/ocr.h"

#include <QImage>

namespace vexmira {

OCRError::OCRError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}

QString extract_text(const QImage &, int) {
    throw OCRError(QStringLiteral("Tesseract OCR failed"));
}
QString extract_code(const QImage &, int) {
    throw OCRError(QStringLiteral("Tesseract OCR failed"));
}
QList<OCRWord> extract_words(const QImage &, int) {
    throw OCRError(QStringLiteral("Tesseract OCR failed"));
}

TesseractRuntime tesseract_runtime() {
    return {QStringLiteral("tesseract"), std::nullopt};
}
TesseractRuntime tesseract_runtime_in(const QStringList &) {
    return tesseract_runtime();
}
QStringList tesseract_args(const TesseractRuntime &runtime, const QStringList &run_args) {
    return QStringList{runtime.executable} + run_args;
}
QString code_layout(const QString &output) {
    return output;
}
QList<OCRWord> parse_tsv(const QString &) {
    return {};
}

} // namespace vexmira
