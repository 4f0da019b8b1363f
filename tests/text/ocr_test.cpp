/*
 * Checks the OCR adapter on three levels: its parsing and command-line functions on literal input,
 * the installed Tesseract on images drawn here, and a fake `tesseract` shell script for failures
 * and exact output bytes. The fake works by changing the process's PATH, so the adapter is driven
 * through the same public calls in both cases. The script records its arguments and the image it
 * was given in a temporary folder, and the test reads them back from there. Since PATH and those
 * recordings outlive a single test, they are reset before every test function and data row, and
 * after each one the temporary folder must hold no adapter PNG.
 */
#include "text/ocr.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace vexmira;

// Lets OCRWord, and with it QList<OCRWord>, travel in a QVariant, which the `Words` column of the
// tsv() table depends on.
Q_DECLARE_METATYPE(OCRWord)

namespace {

using Words = QList<OCRWord>;

// A white image with black text lines in DejaVu Sans (or `family`), one line every 1.6 line heights.
QImage render(const QStringList &lines, const QString &family = QStringLiteral("DejaVu Sans"),
              int pixels = 28) {
    // The size is set in pixels, not points, so the text comes out equally large whatever the
    // display's resolution.
    QFont font(family);
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    int width = 0;
    // The widest line sets the image width; an empty list leaves it at 0 and gives a blank 80
    // pixel wide image.
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The extra 80 pixels are a 40 pixel margin on each side. For two lines in a font 33 pixels
    // high, the height is int(2 * 33 * 1.6) + 80 = 185.
    QImage image(width + 80, int(lines.size() * metrics.height() * 1.6) + 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText takes the baseline, not the top of the line, hence the added ascent. With a line
    // height of 33 the second baseline lies int(52.8) = 52 pixels under the first.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(40, 40 + metrics.ascent() + int(i * metrics.height() * 1.6), lines[i]);
    return image;
}

// The temporary PNG files the adapter left behind.
QStringList leftovers() {
    // Looks only at the top level of the temporary folder, by the adapter's file name pattern;
    // hands_over_the_image_as_png() checks that the adapter's file does lie directly there.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vexmira-ocr-*.png")}, QDir::Files);
}

// Calls `call` and gives the OCRError message it raised, or nothing.
std::optional<QString> error_of(const std::function<void()> &call) {
    // Only OCRError is caught. An exception of another type passes through and fails the test, so
    // a wrong type cannot pass for the expected error.
    try {
        call();
    } catch (const OCRError &error) {
        return error.message();
    }
    return std::nullopt;
}

// Start of most fake scripts: writes the arguments one per line, without the program name, and
// copies the first one, the image, before the adapter can delete it. FAKE_DIR is set by the lines
// that fake_tesseract() puts in front. Each run overwrites the recording of the run before.
const QString RECORD =
    QStringLiteral("printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\ncp \"$1\" \"$FAKE_DIR/seen.png\"\n");

} // namespace

// Qt Test runs the private slots as tests, pairing a slot with the `_data` slot of the same name.
// The helpers above them are ordinary private methods, so they are not run as tests.
class OcrTest : public QObject {
    Q_OBJECT

    QByteArray saved_path_;
    // Holds the fake program in bin/, its recordings `args` and `seen.png`, and an empty folder
    // used as a search path without Tesseract. It lasts for the whole run and is deleted with the
    // test object.
    QTemporaryDir fake_dir_;

    // Puts a `tesseract` shell script with `body` first and alone on the search path.
    void fake_tesseract(const QString &body) {
        // The path stays the same for all fakes, so a second call within one test replaces the
        // first script.
        const QString path = fake_dir_.filePath(QStringLiteral("bin/tesseract"));
        QDir().mkpath(QFileInfo(path).path());
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script sets its own PATH because it inherits one that holds nothing but the fake's
        // folder; without that line `cp`, `sleep` or `head` would not be found.
        script.write(QStringLiteral("#!/bin/sh\nPATH=/usr/bin:/bin\nFAKE_DIR='%1'\n%2")
                         .arg(fake_dir_.path(), body)
                         .toUtf8());
        // Closed before anyone runs it: the data must be flushed, and Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        // A new file has no execute permission, without which the search path lookup would pass it
        // by. Write permission stays so that a later call can replace the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Replaces PATH instead of adding to it, so the installed Tesseract cannot be picked up by
        // mistake. init() puts the old value back.
        qputenv("PATH", QFileInfo(path).path().toLocal8Bit());
    }

    // The arguments of the latest fake run, image path first. An empty list means that no script
    // containing RECORD has run since init(), which null_image_starts_nothing() relies on.
    QStringList fake_args() {
        QFile file(fake_dir_.filePath(QStringLiteral("args")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    // PATH is saved before any test changes it. A missing Tesseract fails the whole run here, with
    // a clear message, rather than test by test.
    void initTestCase() {
        saved_path_ = qgetenv("PATH");
        QVERIFY(fake_dir_.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty(),
                 "tesseract is not installed");
    }
    // Runs before every test function and every data row. Removing the recordings keeps a test
    // from passing on what an earlier fake run left.
    void init() {
        qputenv("PATH", saved_path_);
        QFile::remove(fake_dir_.filePath(QStringLiteral("args")));
        QFile::remove(fake_dir_.filePath(QStringLiteral("seen.png")));
    }
    // Runs after every test function and data row, so the removal of the temporary PNG is checked
    // on success, failure and timeout alike without each test asking for it.
    void cleanup() { QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(' ')))); }
    void cleanupTestCase() { qputenv("PATH", saved_path_); }

    // Finding Tesseract and building its command line.
    void runtime_in_folders_data();
    void runtime_in_folders();
    void runtime_on_this_platform();
    void args_data();
    void args();

    // Reading Tesseract's output.
    void code_layout_rules_data();
    void code_layout_rules();
    void tsv_data();
    void tsv();

    // The real Tesseract.
    void reads_rendered_text();
    void code_keeps_spaces_between_words();
    void words_lie_on_rendered_words();
    void blank_image_gives_nothing();
    void tiny_limit_times_out();

    // One run, with a stand-in Tesseract where the real one cannot show the case.
    void hands_over_the_image_as_png();
    void failures_data();
    void failures();
    void null_image_starts_nothing();
    void output_line_breaks_become_line_feeds();
    void output_is_utf8_whatever_the_locale();
    void garbage_output_gives_no_words();
};

// A folder wins only when it holds both the program file and the data folder, and the first such
// folder is taken. With "exe" then "exe data", folder 0 is passed over for lack of data and the
// winner is 1.
void OcrTest::runtime_in_folders_data() {
    QTest::addColumn<QStringList>(
        "layout");                   // per folder: "exe", "data", "exe-dir" (a folder named tesseract.exe)
    QTest::addColumn<int>("winner"); // index of the folder that wins, or -1

    QTest::newRow("none") << QStringList{} << -1;
    QTest::newRow("exe and data") << QStringList{QStringLiteral("exe data")} << 0;
    QTest::newRow("exe only") << QStringList{QStringLiteral("exe")} << -1;
    QTest::newRow("data only") << QStringList{QStringLiteral("data")} << -1;
    QTest::newRow("exe is a folder") << QStringList{QStringLiteral("exe-dir data")} << -1;
    QTest::newRow("second folder") << QStringList{QStringLiteral("exe"), QStringLiteral("exe data")} << 1;
    QTest::newRow("first of two") << QStringList{QStringLiteral("exe data"), QStringLiteral("exe data")} << 0;
}

void OcrTest::runtime_in_folders() {
    QFETCH(QStringList, layout);
    QFETCH(int, winner);
    QTemporaryDir root;
    QStringList folders;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        // The index gives each folder its own parent (app0, app1), while the last part is
        // `tesseract` in all of them.
        const QString folder = root.filePath(QStringLiteral("app%1/tesseract").arg(i));
        QDir().mkpath(folder);
        const QStringList parts = layout[i].split(QLatin1Char(' '));
        if (parts.contains(QStringLiteral("exe"))) {
            // Opening for writing creates an empty file, which is enough: the lookup is expected
            // to ask for a regular file, not for one that can run.
            QFile exe(folder + QStringLiteral("/tesseract.exe"));
            QVERIFY(exe.open(QIODevice::WriteOnly));
        }
        if (parts.contains(QStringLiteral("exe-dir")))
            QDir().mkpath(folder + QStringLiteral("/tesseract.exe"));
        if (parts.contains(QStringLiteral("data")))
            QDir().mkpath(folder + QStringLiteral("/tessdata"));
        folders << folder;
    }
    // Without a winner the result is the bare name `tesseract`, left to the search path, and no
    // data folder.
    const TesseractRuntime runtime = tesseract_runtime_in(folders);
    if (winner < 0) {
        QCOMPARE(runtime, (TesseractRuntime{QStringLiteral("tesseract"), std::nullopt}));
    } else {
        QCOMPARE(runtime.executable, folders[winner] + QStringLiteral("/tesseract.exe"));
        QCOMPARE(runtime.tessdata, std::optional<QString>(folders[winner] + QStringLiteral("/tessdata")));
        // The data folder option must come directly after the program and before the arguments of
        // the run.
        QCOMPARE(tesseract_args(runtime, {QStringLiteral("img.png")}),
                 (QStringList{runtime.executable, QStringLiteral("--tessdata-dir"), *runtime.tessdata,
                              QStringLiteral("img.png")}));
    }
}

void OcrTest::runtime_on_this_platform() {
    // On Linux the search path's tesseract is used with its own installed data.
    const TesseractRuntime runtime = tesseract_runtime();
    QCOMPARE(runtime, (TesseractRuntime{QStringLiteral("tesseract"), std::nullopt}));
    QVERIFY(!tesseract_args(runtime, {QStringLiteral("x.png")}).contains(QStringLiteral("--tessdata-dir")));
}

// The `runtime` column packs a TesseractRuntime into a list: the executable, then the data folder
// if there is one. args() unpacks it by the list's length.
void OcrTest::args_data() {
    QTest::addColumn<QStringList>("runtime");
    QTest::addColumn<QStringList>("run_args");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << QStringList{QStringLiteral("tesseract")}
                           << QStringList{QStringLiteral("a.png"), QStringLiteral("stdout")}
                           << QStringList{QStringLiteral("tesseract"), QStringLiteral("a.png"),
                                          QStringLiteral("stdout")};
    QTest::newRow("data folder") << QStringList{QStringLiteral("C:/V/tesseract/tesseract.exe"),
                                                QStringLiteral("C:/V/tesseract/tessdata")}
                                 << QStringList{QStringLiteral("a.png")}
                                 << QStringList{QStringLiteral("C:/V/tesseract/tesseract.exe"),
                                                QStringLiteral("--tessdata-dir"),
                                                QStringLiteral("C:/V/tesseract/tessdata"),
                                                QStringLiteral("a.png")};
    QTest::newRow("no run args") << QStringList{QStringLiteral("tesseract")} << QStringList{}
                                 << QStringList{QStringLiteral("tesseract")};
}

void OcrTest::args() {
    QFETCH(QStringList, runtime);
    QFETCH(QStringList, run_args);
    QFETCH(QStringList, expected);
    TesseractRuntime r{runtime[0], std::nullopt};
    if (runtime.size() > 1)
        r.tessdata = runtime[1];
    QCOMPARE(tesseract_args(r, run_args), expected);
}

// Rules for code output: blank lines go from both ends but stay in the middle, white space goes
// from line ends, and indentation stays, even on the first line. A line holding only a form feed
// counts as blank.
void OcrTest::code_layout_rules_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blank lines only") << QStringLiteral("\n  \n\t\n\f") << QString();
    QTest::newRow("indentation kept, trailing spaces off")
        << QStringLiteral("def f():  \n    return 1   \n") << QStringLiteral("def f():\n    return 1");
    QTest::newRow("blank lines off the ends only")
        << QStringLiteral("\n  \nint a;\n\n   \nint b;\n\n\f\n") << QStringLiteral("int a;\n\n\nint b;");
    QTest::newRow("leading white space of first line kept")
        << QStringLiteral("\n\n  x  =  1\n") << QStringLiteral("  x  =  1");
    QTest::newRow("columns kept") << QStringLiteral("name      value\t\nfoo       bar")
                                  << QStringLiteral("name      value\nfoo       bar");
}

void OcrTest::code_layout_rules() {
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(code_layout(output), expected);
}

void OcrTest::tsv_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<Words>("expected");

    const QString header = QStringLiteral(
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n");
    // Ends a row with the line feed that Tesseract writes, so that rows can be joined with +.
    auto row = [](const QString &fields) { return fields + QLatin1Char('\n'); };
    // The word that hello_row must turn into. Fields count from 0: 2 to 4 are the block, paragraph
    // and line keys, 6 to 9 the box, 10 the confidence and 11 the text.
    const OCRWord hello{
        QStringLiteral("Hello"), 36, 92, 100, 30, 96.5, QStringLiteral("1"), QStringLiteral("1"),
        QStringLiteral("1")};
    const QString hello_row = row(QStringLiteral("5\t1\t1\t1\t1\t1\t36\t92\t100\t30\t96.5\tHello"));

    QTest::newRow("empty") << QString() << Words{};
    QTest::newRow("header only") << header << Words{};
    // The first line is dropped by position, not by content, so a lone valid row gives no words.
    QTest::newRow("header is skipped even if it looks like a word") << hello_row << Words{};
    QTest::newRow("one word") << header + hello_row << Words{hello};
    QTest::newRow("no trailing line feed") << header + hello_row.chopped(1) << Words{hello};
    // The level 4 row carries text, so a parser that dropped rows merely for having blank text
    // would let it through.
    QTest::newRow("structure rows with -1")
        << header + row(QStringLiteral("1\t1\t0\t0\t0\t0\t0\t0\t640\t480\t-1\t")) +
               row(QStringLiteral("2\t1\t1\t0\t0\t0\t36\t92\t300\t30\t-1\t")) +
               row(QStringLiteral("4\t1\t1\t1\t1\t0\t36\t92\t300\t30\t-1\tline text")) + hello_row
        << Words{hello};
    // Zero is the lowest confidence accepted. The keys 2, 3 and 4 differ here, so a mix-up of
    // block, paragraph and line would show.
    QTest::newRow("confidence 0 kept") << header + row(QStringLiteral("5\t1\t2\t3\t4\t1\t1\t2\t3\t4\t0\t~"))
                                       << Words{{QStringLiteral("~"), 1, 2, 3, 4, 0, QStringLiteral("2"),
                                                 QStringLiteral("3"), QStringLiteral("4")}};
    QTest::newRow("confidence just below 0 skipped")
        << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t-0.5\tx")) << Words{};
    // "nan" can parse as a number, and NaN < 0 is false, so a plain test for negative values would
    // keep this word.
    QTest::newRow("nan confidence skipped")
        << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t1\t2\t3\t4\tnan\tx")) << Words{};
    // Eleven fields, one too few: the text is missing. The good row after it must still be read.
    QTest::newRow("short row") << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t36\t92\t100\t30\t96")) +
                                      hello_row
                               << Words{hello};
    QTest::newRow("blank text") << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t36\t92\t100\t30\t95\t  "))
                                << Words{};
    QTest::newRow("text trimmed") << header + row(QStringLiteral(
                                                  "5\t1\t1\t1\t1\t1\t36\t92\t100\t30\t96.5\t  Hello "))
                                  << Words{hello};
    QTest::newRow("extra fields ignored")
        << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t36\t92\t100\t30\t96.5\tHello\tmore"))
        << Words{hello};
    // Spoils the four box fields and the confidence in turn. The intact row that follows shows
    // that a bad row is skipped without ending the parse.
    for (int field = 6; field <= 10; ++field) {
        QStringList fields = hello_row.trimmed().split(QLatin1Char('\t'));
        fields[field] = QStringLiteral("x1");
        QTest::newRow(qPrintable(QStringLiteral("unparsable field %1").arg(field)))
            << header + row(fields.join(QLatin1Char('\t'))) + hello_row << Words{hello};
    }
    QTest::newRow("decimal box skipped")
        << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t36.5\t92\t100\t30\t96\tHi")) << Words{};
    // The number is far beyond the range of an int, so the row must be dropped rather than kept
    // with a wrapped or zero position.
    QTest::newRow("huge number skipped")
        << header + row(QStringLiteral("5\t1\t1\t1\t1\t1\t99999999999999999999\t92\t100\t30\t96\tHi"))
        << Words{};
    // The keys are compared as text and never converted: "01" keeps its zero and "x" is accepted.
    QTest::newRow("line keys as written")
        << header + row(QStringLiteral("5\t1\t01\t2\tx\t1\t0\t0\t1\t1\t50\tw"))
        << Words{{QStringLiteral("w"), 0, 0, 1, 1, 50, QStringLiteral("01"), QStringLiteral("2"),
                  QStringLiteral("x")}};
    QTest::newRow("garbage") << QStringLiteral("\x01\x02\t\t\t\n\t\t\t\t\t\t\t\t\t\t\t\t\n%%%%") << Words{};
}

void OcrTest::tsv() {
    QFETCH(QString, output);
    QFETCH(Words, expected);
    QCOMPARE(parse_tsv(output), expected);
}

void OcrTest::reads_rendered_text() {
    const QImage image =
        render({QStringLiteral("The quick brown fox jumps"), QStringLiteral("over the lazy dog 2026")});
    QCOMPARE(extract_text(image), QStringLiteral("The quick brown fox jumps\nover the lazy dog 2026"));
}

// The fixed-width font makes the drawn gaps exact: 8 spaces in the second line and 4 in the third.
void OcrTest::code_keeps_spaces_between_words() {
    const QImage image =
        render({QStringLiteral("if ready:"), QStringLiteral("name        value"), QStringLiteral("a    b")},
               QStringLiteral("DejaVu Sans Mono"));
    const QString code = extract_code(image);
    // Tesseract estimates the number of spaces from the gap's width, so only a lower bound is
    // checked: 4 of the 8 drawn here, and 2 of 4 below.
    QVERIFY2(code.contains(QRegularExpression(QStringLiteral("name {4,}value"))), qPrintable(code));
    QVERIFY2(code.contains(QRegularExpression(QStringLiteral("a {2,}b"))), qPrintable(code));
    QVERIFY(code.startsWith(QStringLiteral("if ready:")));
    for (const QString &line : code.split(QLatin1Char('\n')))
        QVERIFY2(!line.endsWith(QLatin1Char(' ')), qPrintable(line));
    QVERIFY(!code.endsWith(QLatin1Char('\n')));
    // Without the option the same image comes back with single spaces.
    QVERIFY(extract_text(image).contains(QStringLiteral("name value")));
}

void OcrTest::words_lie_on_rendered_words() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(32);
    const QFontMetrics metrics(font);
    QImage image(900, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    struct Placed {
        QString text;
        QPoint origin;
        QRect box;
    };
    // Listed in reading order, which the comparison by index below needs. The first two share the
    // baseline 80 and so form one line; the third, at 220, is far enough down to be another.
    QList<Placed> placed = {{QStringLiteral("alpha"), {40, 80}, {}},
                            {QStringLiteral("beta"), {300, 80}, {}},
                            {QStringLiteral("gamma"), {40, 220}, {}}};
    {
        // The block ends the painter before the image is handed to the OCR.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (Placed &p : placed) {
            painter.drawText(p.origin, p.text);
            // tightBoundingRect measures the inked area relative to the baseline origin, so it is
            // moved to where the word was drawn.
            p.box = metrics.tightBoundingRect(p.text).translated(p.origin);
        }
    }
    const Words words = extract_words(image);
    QCOMPARE(words.size(), placed.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        const OCRWord &w = words[i];
        QCOMPARE(w.text, placed[i].text);
        const QRect got(w.left, w.top, w.width, w.height);
        const QRect want = placed[i].box;
        // Recognised boxes may differ by a few pixels from the font's own measurements; each edge
        // is compared separately, so a wrong size fails as well as a wrong position.
        const int slack = 4;
        QVERIFY2(std::abs(got.left() - want.left()) <= slack && std::abs(got.top() - want.top()) <= slack &&
                     std::abs(got.right() - want.right()) <= slack &&
                     std::abs(got.bottom() - want.bottom()) <= slack,
                 qPrintable(QStringLiteral("%1: got %2,%3 %4x%5, drawn %6,%7 %8x%9")
                                .arg(w.text)
                                .arg(got.x())
                                .arg(got.y())
                                .arg(got.width())
                                .arg(got.height())
                                .arg(want.x())
                                .arg(want.y())
                                .arg(want.width())
                                .arg(want.height())));
        QVERIFY(w.confidence > 50);
    }
    // Line numbers start again in each paragraph and paragraphs in each block, so only the three
    // keys together identify a line.
    auto line_of = [](const OCRWord &w) { return QStringList{w.block, w.paragraph, w.line}; };
    QCOMPARE(line_of(words[0]), line_of(words[1]));
    QVERIFY(line_of(words[0]) != line_of(words[2]));
}

// An image without text is a valid input with an empty result, not an OCRError.
void OcrTest::blank_image_gives_nothing() {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QCOMPARE(extract_text(image), QString());
    QCOMPARE(extract_code(image), QString());
    QCOMPARE(extract_words(image), Words{});
}

// One millisecond is too short for the real program to start and read the image. cleanup() then
// checks that the PNG is removed on this path too.
void OcrTest::tiny_limit_times_out() {
    const QImage image = render({QStringLiteral("some text to read")});
    QCOMPARE(error_of([&] { extract_text(image, 1); }),
             std::optional<QString>(QStringLiteral("OCR timed out")));
}

void OcrTest::hands_over_the_image_as_png() {
    fake_tesseract(RECORD + QStringLiteral("printf 'read it'\n"));
    // The uneven size and the single red pixel off centre would reveal a scaled, flipped or
    // cropped image, or swapped colour channels.
    QImage image(37, 23, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixel(5, 6, qRgb(255, 0, 0));

    QCOMPARE(extract_text(image), QStringLiteral("read it"));
    const QStringList args = fake_args();
    // The image path and the seven fixed arguments compared below; extract_text() adds nothing
    // after them.
    QCOMPARE(args.size(), 8);
    QVERIFY(args[0].endsWith(QStringLiteral(".png")));
    QCOMPARE(QFileInfo(args[0]).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QCOMPARE(args.mid(1), (QStringList{QStringLiteral("stdout"), QStringLiteral("--oem"), QStringLiteral("3"),
                                       QStringLiteral("--psm"), QStringLiteral("6"), QStringLiteral("-l"),
                                       QStringLiteral("eng")}));
    QImage seen(fake_dir_.filePath(QStringLiteral("seen.png")), "PNG");
    // A PNG may load in another pixel format, so it is converted before the pixels are compared.
    QCOMPARE(seen.convertToFormat(QImage::Format_RGB32), image);
    QVERIFY(!QFile::exists(args[0]));

    extract_code(image);
    // The first eight arguments are common to the three calls, so what follows them is the option
    // that sets this call apart.
    QCOMPARE(fake_args().mid(8),
             (QStringList{QStringLiteral("-c"), QStringLiteral("preserve_interword_spaces=1")}));
    extract_words(image);
    QCOMPARE(fake_args().mid(8),
             (QStringList{QStringLiteral("-c"), QStringLiteral("tessedit_create_tsv=1")}));
}

void OcrTest::failures_data() {
    QTest::addColumn<QString>("script"); // empty: no tesseract on the search path at all
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("message");
    QTest::newRow("not installed") << QString() << OCR_TIMEOUT_MS
                                   << QStringLiteral("Tesseract OCR is not installed");
    // Output written before a failing exit must not be returned as a result. With nothing on
    // standard error, the general message is used.
    QTest::newRow("fails silently") << RECORD + QStringLiteral("printf 'partial'\nexit 3\n") << OCR_TIMEOUT_MS
                                    << QStringLiteral("Tesseract OCR failed");
    QTest::newRow("fails with white space only")
        << RECORD + QStringLiteral("printf ' \\n\\t\\n' >&2\nexit 1\n") << OCR_TIMEOUT_MS
        << QStringLiteral("Tesseract OCR failed");
    // The program's own message is passed on, trimmed at both ends and with its line breaks made
    // uniform: the "\r\n" in the middle becomes "\n".
    QTest::newRow("fails with its own message")
        << RECORD + QStringLiteral("printf '\\n Error opening data file eng.traineddata\\r\\nPlease check "
                                   "\\n\\n' >&2\nexit 1\n")
        << OCR_TIMEOUT_MS << QStringLiteral("Error opening data file eng.traineddata\nPlease check");
    // `$$` is the script's own process, so it dies from the signal after writing some output, and
    // that output must not count as a result.
    QTest::newRow("crashes") << RECORD + QStringLiteral("printf 'half'\nkill -SEGV $$\n") << OCR_TIMEOUT_MS
                             << QStringLiteral("Tesseract OCR failed");
    // `exec` turns the script itself into the sleeping process, so stopping the started process
    // ends everything.
    QTest::newRow("runs too long") << RECORD + QStringLiteral("exec sleep 20\n") << 400
                                   << QStringLiteral("OCR timed out");
    // Here `sleep` is a child of the shell and inherits its output pipes. They can stay open after
    // the shell is killed, so waiting for the end of the output would not be enough to keep the
    // limit.
    QTest::newRow("runs too long in a child")
        << RECORD + QStringLiteral("sleep 20\necho late\n") << 400 << QStringLiteral("OCR timed out");
}

// The three calls must report each failure with the same message.
void OcrTest::failures() {
    QFETCH(QString, script);
    QFETCH(int, timeout_ms);
    QFETCH(QString, message);
    if (script.isEmpty()) {
        // PATH names an existing but empty folder, so the lookup finds nothing even where
        // Tesseract is installed.
        QDir().mkpath(fake_dir_.filePath(QStringLiteral("empty")));
        qputenv("PATH", fake_dir_.filePath(QStringLiteral("empty")).toLocal8Bit());
    } else {
        fake_tesseract(script);
    }
    const QImage image = render({QStringLiteral("text")});
    const std::optional<QString> want(message);
    QCOMPARE(error_of([&] { extract_text(image, timeout_ms); }), want);
    QCOMPARE(error_of([&] { extract_code(image, timeout_ms); }), want);
    QCOMPARE(error_of([&] { extract_words(image, timeout_ms); }), want);
    // Left out when no script ran, and for the 400 ms rows, where the limit may strike before the
    // script has finished recording.
    if (!script.isEmpty() && timeout_ms == OCR_TIMEOUT_MS) {
        // The stand-in saw an existing PNG, which is gone now (cleanup checks the whole folder).
        QVERIFY(!QImage(fake_dir_.filePath(QStringLiteral("seen.png"))).isNull());
        QVERIFY(!QFile::exists(fake_args().value(0)));
    }
}

// An image that cannot be written as PNG must be refused before a process is started; the missing
// recording proves that the fake never ran.
void OcrTest::null_image_starts_nothing() {
    fake_tesseract(RECORD);
    QCOMPARE(error_of([] { extract_words(QImage()); }),
             std::optional<QString>(QStringLiteral("Could not prepare screenshot for OCR")));
    QVERIFY(fake_args().isEmpty());
}

void OcrTest::output_is_utf8_whatever_the_locale() {
    // Tesseract writes UTF-8; the program's locale (or Windows code page) must not change that.
    fake_tesseract(RECORD + QStringLiteral("printf 'Caf\\303\\251 \\303\\234ber \\342\\202\\254 5'\n"));
    // The octal escapes are the UTF-8 bytes of the three letters or signs: 303 251 is é, 303 234
    // is Ü and 342 202 254 is €. Read as Latin-1, é would become two characters.
    QCOMPARE(extract_text(render({QStringLiteral("x")})), QString::fromUtf8("Caf\u00e9 \u00dcber \u20ac 5"));
}

void OcrTest::output_line_breaks_become_line_feeds() {
    // Mixes "\r\n" with a lone "\r", each of which must count as one line break. After "go(x)"
    // come "\r\n", "\r\n" and "\r", hence three line feeds, or two blank lines, before "done".
    fake_tesseract(RECORD +
                   QStringLiteral("printf '\\r\\n\\r\\n    for x in y:   \\r\\n        go(x)\\r\\n\\r\\n"
                                  "\\rdone  \\r\\n\\f'\n"));
    const QImage image = render({QStringLiteral("x")});
    QCOMPARE(extract_code(image), QStringLiteral("    for x in y:\n        go(x)\n\n\ndone"));
    // Plain text is trimmed as a whole, not line by line: the first line loses its indentation,
    // but the three spaces after "y:" and the indentation of the second line stay.
    QCOMPARE(extract_text(image), QStringLiteral("for x in y:   \n        go(x)\n\n\ndone"));

    // The same for TSV: a "\r" left at the end of the row must not become part of the word.
    fake_tesseract(
        RECORD +
        QStringLiteral(
            "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth"
            "\\theight\\tconf\\ttext\\r\\n5\\t1\\t1\\t1\\t1\\t1\\t1\\t2\\t3\\t4\\t91\\tword\\r\\n'\n"));
    QCOMPARE(extract_words(image), (Words{{QStringLiteral("word"), 1, 2, 3, 4, 91, QStringLiteral("1"),
                                           QStringLiteral("1"), QStringLiteral("1")}}));
}

// The output is far larger than a pipe holds, so the fake can finish only if its output is read
// while it runs. The long line has no tabs and stands where the header is expected, and the noise
// holds no valid row.
void OcrTest::garbage_output_gives_no_words() {
    // Several megabytes in one line, then binary noise.
    fake_tesseract(RECORD +
                   QStringLiteral("head -c 4000000 /dev/zero | tr '\\0' 'x'\nhead -c 200000 /dev/urandom\n"));
    QCOMPARE(extract_words(render({QStringLiteral("x")})), Words{});
}

// Drawing text with QFont and QPainter needs a GUI application object, which this macro's main()
// creates before the tests run.
QTEST_MAIN(OcrTest)
#include "ocr_test.moc"
