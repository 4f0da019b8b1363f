// The redaction boxes for recognised words, from word boxes as Tesseract reports them.

#include "text/redaction.h"

#include "text/ocr.h"

#include <QTest>

using namespace vexmira;

Q_DECLARE_METATYPE(QList<vexmira::OCRWord>)

namespace {

OCRWord word(const QString &text, int left, int top, int width, int height, const QString &line = "1") {
    OCRWord w;
    w.text = text;
    w.left = left;
    w.top = top;
    w.width = width;
    w.height = height;
    w.block = "1";
    w.paragraph = "1";
    w.line = line;
    w.confidence = 95;
    return w;
}

} // namespace

class RedactionTest : public QObject {
    Q_OBJECT

private slots:
    void redaction_rects_data();
    void redaction_rects();
};

void RedactionTest::redaction_rects_data() {
    QTest::addColumn<QList<OCRWord>>("words");
    QTest::addColumn<QList<QRect>>("expected");
    const OCRWord mail = word("bob@example.com", 100, 50, 200, 30);
    QTest::newRow("one word") << QList<OCRWord>{word("Mail", 20, 52, 60, 28), mail}
                              << QList<QRect>{QRect(96, 46, 208, 38)};
    QTest::newRow("at the corner") << QList<OCRWord>{word("bob@example.com", 2, 1, 200, 30)}
                                   << QList<QRect>{QRect(0, 0, 208, 38)};
    // Recognition order differs from reading order: words are sorted by left within the line.
    const OCRWord area = word("(555)", 100, 48, 70, 34);
    const OCRWord rest = word("123-4567", 180, 50, 110, 30);
    QTest::newRow("two words, out of order")
        << QList<OCRWord>{rest, word("Call", 20, 50, 60, 30), area} << QList<QRect>{QRect(96, 44, 198, 42)};
    // The same values on lines of their own: one box per line, lines in order of first appearance.
    QTest::newRow("two lines") << QList<OCRWord>{word("a@b.io", 10, 100, 80, 20, "2"),
                                                 word("c@d.io", 10, 10, 80, 20, "1")}
                               << QList<QRect>{QRect(6, 96, 88, 28), QRect(6, 6, 88, 28)};
    // Split across two lines, the number is not found.
    QTest::newRow("split by a line break")
        << QList<OCRWord>{word("(555)", 10, 10, 70, 30, "1"), word("123-4567", 10, 60, 110, 30, "2")}
        << QList<QRect>{};
    QTest::newRow("label stays visible")
        << QList<OCRWord>{word("password:", 10, 10, 120, 30), word("hunter2", 140, 10, 90, 30)}
        << QList<QRect>{QRect(136, 6, 98, 38)};
    QTest::newRow("label and value in one word")
        << QList<OCRWord>{word("password=hunter2", 10, 10, 200, 30)} << QList<QRect>{QRect(6, 6, 208, 38)};
    QTest::newRow("nothing sensitive") << QList<OCRWord>{word("Hello", 10, 10, 60, 30)} << QList<QRect>{};
    // Offsets count code points: a character outside the BMP before the value must not shift it.
    QTest::newRow("wide character first")
        << QList<OCRWord>{word(QString::fromUtf8("😀😀"), 10, 10, 40, 30), word("x@y.io", 60, 10, 80, 30)}
        << QList<QRect>{QRect(56, 6, 88, 38)};
}

void RedactionTest::redaction_rects() {
    QFETCH(QList<OCRWord>, words);
    QFETCH(QList<QRect>, expected);
    QCOMPARE(vexmira::redaction_rects(words), expected);
}

QTEST_APPLESS_MAIN(RedactionTest)
#include "redaction_test.moc"
