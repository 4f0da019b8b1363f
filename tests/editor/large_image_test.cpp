// Big pictures pasted and imported into the editor on the offscreen platform: a picture whose sides
// fit the graphic cap is inserted whatever its channel depth, one that cannot be decoded for its size
// is named too large.

#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"

#include "big_png.h"
#include "editor_test_support.h"
#include "modal.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// The ways a picture gets in: PNG data on the clipboard, a local file's URL on the clipboard, or a
// file picked through Import Image….
enum class Source { ClipboardBytes, ClipboardFile, ImportFile };

// A file that cannot be opened gives empty bytes and no error; initTestCase() has checked that
// both files were written.
QByteArray file_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test needs this to use Source as a column type. It has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Source)

class LargeImageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString deep;     // 8000 x 8000, 16 bits a channel: over the decoder's default memory limit
    QString beyond;   // 12000 x 12000, beyond the graphic cap (its data stops after one row)

private slots:
    // Runs once before all rows, so the big files are made a single time and shared. At 8 bytes a
    // pixel the deep one takes 8000 x 8000 x 8 = 512 million bytes when decoded.
    void initTestCase() {
        QVERIFY(dir.isValid());
        deep = dir.filePath("deep.png");
        beyond = dir.filePath("beyond.png");
        QVERIFY(write_big_png(deep, {8000, 8000}));
        BigPng header_only{12000, 12000};
        // Without its pixels the file stays small and quick to write; the size in its header is
        // what the refusal is about.
        header_only.pixels = false;
        QVERIFY(write_big_png(beyond, header_only));
    }
    void cleanup() { QApplication::clipboard()->clear(); }

    // An empty message means that the picture must be inserted; otherwise it is the exact text of
    // the refusal. Paste and import word theirs differently.
    void big_pictures_data() {
        QTest::addColumn<Source>("source");
        QTest::addColumn<bool>("fits_cap");
        QTest::addColumn<QString>("message");
        const QString paste_too_large = QStringLiteral("The image on the clipboard is too large to insert.");
        QTest::newRow("16-bit 8000 x 8000 as clipboard bytes") << Source::ClipboardBytes << true << QString();
        QTest::newRow("16-bit 8000 x 8000 as a clipboard file") << Source::ClipboardFile << true << QString();
        QTest::newRow("16-bit 8000 x 8000 imported") << Source::ImportFile << true << QString();
        QTest::newRow("beyond the cap as clipboard bytes") << Source::ClipboardBytes << false << paste_too_large;
        QTest::newRow("beyond the cap as a clipboard file") << Source::ClipboardFile << false << paste_too_large;
        QTest::newRow("beyond the cap imported") << Source::ImportFile << false
                                                 << "This image is too large to insert.";
    }
    void big_pictures() {
        QFETCH(Source, source);
        QFETCH(bool, fits_cap);
        QFETCH(QString, message);
        const QString path = fits_cap ? deep : beyond;
        ScreenshotEditor editor(white_image(900, 600));
        editor.show();
        std::shared_ptr<SeenDialogs> seen;
        if (source == Source::ImportFile) {
            // Import shows one dialog to accept before the file dialog, and a refusal adds a
            // third. The long time limit allows for decoding the big picture.
            QList<Answer> answers{accept(), file(path)};
            if (!message.isEmpty())
                answers.append(accept());
            seen = answer_modals(answers, 60000);
            button(&editor, "Import Image…")->click();
            QVERIFY(QTest::qWaitFor([&] { return seen->titles.size() >= int(answers.size()); }, 60000));
        } else {
            auto *mime = new QMimeData;
            if (source == Source::ClipboardBytes)
                mime->setData(QStringLiteral("image/png"), file_bytes(path));
            else
                mime->setUrls({QUrl::fromLocalFile(path)});
            // The clipboard takes ownership of the mime data, so it is not deleted here.
            QApplication::clipboard()->setMimeData(mime);
            // An answer is prepared only where a refusal is expected. In the other rows `seen`
            // stays null and is not read.
            if (!message.isEmpty())
                seen = answer_modal(accept());
            button(&editor, "Paste Image")->click();
        }
        const auto &actions = editor.canvas()->actions();
        if (!message.isEmpty()) {
            QVERIFY(seen);
            QCOMPARE(seen->texts.last(), message);
            QVERIFY(actions.isEmpty());
            return;
        }
        QCOMPARE(actions.size(), 1);
        // std::get throws if the action is of another kind, so this also checks that a graphic was
        // inserted.
        const QImage graphic = std::get<GraphicAction>(actions.first()).image;
        // Scaled to fit the 900 x 600 picture, in 8 bits a channel, with the picture's colour.
        QCOMPARE(graphic.size(), QSize(600, 600));
        QVERIFY(graphic.depth() <= 32);
        // The middle is far from edges that scaling could blend. Red and green may be off by one
        // from rounding 16 bits to 8.
        const QColor c = graphic.pixelColor(300, 300);
        QVERIFY2(qAbs(c.red() - 0x12) <= 1 && qAbs(c.green() - 0x80) <= 1 && c.blue() == 0xff,
                 qPrintable(c.name()));
        QCOMPARE(editor.canvas()->tool(), Tool::Select);
    }
};

QTEST_MAIN(LargeImageTest)
#include "large_image_test.moc"
