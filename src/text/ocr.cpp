#include "text/ocr.h"

#include "core/app_info.h"
#include "core/app_paths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace vexmira {

namespace {

const QString NOT_INSTALLED = QStringLiteral("Tesseract OCR is not installed");

// The arguments every run shares: the image, the result on standard output, the default engine, one
// uniform block of text, English only.
QStringList base_args(const QString &image) {
    return {image,
            QStringLiteral("stdout"),
            QStringLiteral("--oem"),
            QStringLiteral("3"),
            QStringLiteral("--psm"),
            QStringLiteral("6"),
            QStringLiteral("-l"),
            QStringLiteral("eng")};
}

// Text of Tesseract's output, which is UTF-8 whatever the locale or code page, with every line-break
// convention turned into a line feed.
QString decode(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The path of the program to start, or empty when it does not exist.
QString resolve_executable(const QString &executable) {
    if (executable.contains(QLatin1Char('/')) || executable.contains(QLatin1Char('\\'))) {
        const QFileInfo info(executable);
        return info.isFile() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(executable);
}

// Runs Tesseract once on `image` with `extra` after the shared arguments and gives its standard output.
// The temporary PNG lives only as long as this call.
QString run_tesseract(const QImage &image, const QStringList &extra, int timeout_ms) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            throw OCRError(QStringLiteral("Could not prepare screenshot for OCR"));
    }

    // Removed by its destructor on every way out of this function.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("vexmira-ocr-XXXXXX.png")));
    if (!file.open())
        throw OCRError(
            QStringLiteral("Could not create a temporary file for OCR: %1").arg(file.errorString()));
    if (file.write(png) != png.size() || !file.flush()) {
        const QString reason = file.errorString();
        throw OCRError(QStringLiteral("Could not write a temporary file for OCR: %1").arg(reason));
    }
    file.close();

    const QStringList command = tesseract_args(tesseract_runtime(), base_args(file.fileName()) + extra);
    const QString program = resolve_executable(command.first());
    if (program.isEmpty())
        throw OCRError(NOT_INSTALLED);

    QDeadlineTimer deadline(std::max(0, timeout_ms));
    QProcess process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    process.start(QIODevice::ReadOnly);
    const bool started = process.waitForStarted(int(deadline.remainingTime()));
    if (!started && process.error() == QProcess::FailedToStart) {
        if (resolve_executable(program).isEmpty())
            throw OCRError(NOT_INSTALLED);
        throw OCRError(QStringLiteral("Could not start Tesseract OCR: %1").arg(process.errorString()));
    }
    if (!started || !process.waitForFinished(int(deadline.remainingTime()))) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            throw OCRError(QStringLiteral("OCR timed out"));
        }
    }

    const QString out = decode(process.readAllStandardOutput());
    const QString err = decode(process.readAllStandardError()).trimmed();
    // A crash ends the run as much as a failing status does: its output is not a result.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw OCRError(err.isEmpty() ? QStringLiteral("Tesseract OCR failed") : err);
    return out;
}

QString without_trailing_space(const QString &line) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

bool blank(const QString &line) {
    return line.trimmed().isEmpty();
}

} // namespace

OCRError::OCRError(const QString &message) : std::runtime_error(message.toStdString()), text(message) {}

TesseractRuntime tesseract_runtime_in(const QStringList &folders) {
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const QFileInfo exe(dir.filePath(QStringLiteral("tesseract.exe")));
        const QFileInfo data(dir.filePath(QStringLiteral("tessdata")));
        if (exe.isFile() && data.isDir())
            return {exe.absoluteFilePath(), data.absoluteFilePath()};
    }
    return {QStringLiteral("tesseract"), std::nullopt};
}

TesseractRuntime tesseract_runtime() {
    QStringList folders;
    if constexpr (WINDOWS) {
        // The installed program keeps its data files in the folder of its executable; a development
        // run has no such folder. Then the folder of the executable with links resolved.
        if (installed_package())
            folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tesseract"));
        const QString exe_dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        if (!exe_dir.isEmpty())
            folders << QDir(exe_dir).filePath(QStringLiteral("tesseract"));
    }
    return tesseract_runtime_in(folders);
}

QStringList tesseract_args(const TesseractRuntime &runtime, const QStringList &run_args) {
    QStringList args{runtime.executable};
    if (runtime.tessdata)
        args << QStringLiteral("--tessdata-dir") << *runtime.tessdata;
    return args + run_args;
}

QString code_layout(const QString &output) {
    QStringList lines = output.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = without_trailing_space(line);
    qsizetype first = 0;
    qsizetype last = lines.size();
    while (first < last && blank(lines.at(first)))
        ++first;
    while (last > first && blank(lines.at(last - 1)))
        --last;
    return lines.mid(first, last - first).join(QLatin1Char('\n'));
}

QList<OCRWord> parse_tsv(const QString &output) {
    QList<OCRWord> words;
    if (output.isEmpty())
        return words;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        if (fields.size() < 12)
            continue;
        OCRWord word;
        word.text = fields.at(11).trimmed();
        if (word.text.isEmpty())
            continue;
        bool ok[5] = {};
        word.left = fields.at(6).trimmed().toInt(&ok[0]);
        word.top = fields.at(7).trimmed().toInt(&ok[1]);
        word.width = fields.at(8).trimmed().toInt(&ok[2]);
        word.height = fields.at(9).trimmed().toInt(&ok[3]);
        word.confidence = fields.at(10).trimmed().toDouble(&ok[4]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]))
            continue;
        // Pages, blocks, paragraphs and lines carry -1; every real word stays, however unsure. (A "nan"
        // confidence is no number of 0 or more either.)
        if (!(word.confidence >= 0))
            continue;
        word.block = fields.at(2);
        word.paragraph = fields.at(3);
        word.line = fields.at(4);
        words.append(word);
    }
    return words;
}

QString extract_text(const QImage &image, int timeout_ms) {
    return run_tesseract(image, {}, timeout_ms).trimmed();
}

QString extract_code(const QImage &image, int timeout_ms) {
    return code_layout(run_tesseract(
        image, {QStringLiteral("-c"), QStringLiteral("preserve_interword_spaces=1")}, timeout_ms));
}

QList<OCRWord> extract_words(const QImage &image, int timeout_ms) {
    return parse_tsv(
        run_tesseract(image, {QStringLiteral("-c"), QStringLiteral("tessedit_create_tsv=1")}, timeout_ms));
}

} // namespace vexmira
