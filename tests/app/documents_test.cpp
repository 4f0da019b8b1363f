// The document editors the tray opens: New Document, Open File and Advanced File Editor.
#include "app/document_editors.h"
#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"
#include "flow_helpers.h"
#include "modal.h"

#include <QApplication>
#include <QImage>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// The open document editors.
QList<ScreenshotEditor *> document_editors() {
    QList<ScreenshotEditor *> found;
    // Ordinary screenshot editors share this type, so only those in document mode count. The
    // search is not tied to one DocumentEditors, so an editor still open from an earlier test
    // would be counted too.
    for (ScreenshotEditor *ed : vexmira::test::windows_of_type<ScreenshotEditor>())
        if (ed->document_mode())
            found.append(ed);
    return found;
}

} // namespace

class DocumentsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the name is set before any DocumentEditors
    // exists.
    void initTestCase() { QCoreApplication::setApplicationName("Vexmira"); }
    void new_document_sizes_data();
    void new_document_sizes();
    void cancelling_either_size_opens_nothing();
    void two_documents_are_independent();
    void open_file();
};

void DocumentsTest::new_document_sizes_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("expected");
    // One row keeps the page at 16384 pixels while the width still reaches its upper limit.
    QTest::newRow("largest width, one row") << 16384 << 1 << QSize(16384, 1);
    QTest::newRow("below the range is clamped to 1") << 0 << 5 << QSize(1, 5);
    QTest::newRow("above the range is clamped to 16384") << 20000 << 3 << QSize(16384, 3);
}

void DocumentsTest::new_document_sizes() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, expected);
    DocumentEditors docs;
    // The spin box of the dialog refuses values outside 1…16384: typing one leaves the value in range.
    const auto type_value = [](int v) {
        // The value is captured by copy because the returned function runs only when the dialog is
        // up, after type_value has returned.
        return [v](QWidget *w) {
            auto *spin = w->findChild<QSpinBox *>();
            QVERIFY(spin);
            QCOMPARE(spin->minimum(), 1);
            QCOMPARE(spin->maximum(), 16384);
            // QSpinBox::setValue clamps to the range: 0 becomes 1 and 20000 becomes 16384 before
            // the dialog is accepted.
            spin->setValue(v);
            static_cast<QDialog *>(w)->accept();
        };
    };
    // The answers are queued before the call, width first, because new_document has gone through
    // both dialogs by the time it returns.
    auto seen = answer_modals({type_value(width), type_value(height)});
    docs.new_document();
    QCOMPARE(seen->titles, QStringList({"New Document", "New Document"}));
    QCOMPARE(seen->texts, QStringList({"Width:", "Height:"}));
    QCOMPARE(document_editors().size(), 1);
    ScreenshotEditor *ed = document_editors().first();
    QVERIFY(ed->document_mode());
    QCOMPARE(ed->windowTitle(), QString("Vexmira — Untitled Document"));
    const QImage page = ed->canvas()->result();
    QCOMPARE(page.size(), expected);
    // The far corner shows that the white fill reaches the whole page; for 16384 by 1 it is pixel
    // (16383, 0).
    QCOMPARE(page.pixelColor(page.width() - 1, page.height() - 1), QColor(Qt::white));
    ed->close();
    // The editor goes some time after close(), so this waits for it and the next data row starts
    // from zero.
    QTRY_COMPARE(document_editors().size(), 0);
}

void DocumentsTest::cancelling_either_size_opens_nothing() {
    DocumentEditors docs;
    auto seen = answer_modals({reject()});
    docs.new_document();
    // The new record replaces the first, so the count of 2 below covers this run alone: width
    // accepted as 300, height cancelled.
    seen = answer_modals({int_value(300), reject()});
    docs.new_document();
    QCOMPARE(seen->titles.size(), 2);
    QCOMPARE(document_editors().size(), 0);
}

void DocumentsTest::two_documents_are_independent() {
    DocumentEditors docs;
    answer_modals({int_value(200), int_value(100)});
    docs.new_document();
    answer_modals({int_value(300), int_value(150)});
    docs.new_document();
    QCOMPARE(document_editors().size(), 2);
    QList<ScreenshotEditor *> eds = document_editors();
    // The order of the windows is not assumed: the 200 wide document is closed and the 300 wide
    // one kept.
    QPointer<ScreenshotEditor> keep = eds[0]->canvas()->result().width() == 200 ? eds[1] : eds[0];
    QPointer<ScreenshotEditor> gone = keep == eds[0] ? eds[1] : eds[0];
    gone->close();
    // A QPointer turns null only when its object is destroyed, so this proves deletion and not
    // mere hiding.
    QTRY_VERIFY(gone.isNull());
    QVERIFY(keep);
    QVERIFY(keep->isVisible());
    QCOMPARE(document_editors().size(), 1);
    QCOMPARE(keep->canvas()->result().size(), QSize(300, 150));
    keep->close();
}

void DocumentsTest::open_file() {
    DocumentEditors docs;
    QTemporaryDir dir;
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString good = dir.filePath("beach.png");
    QVERIFY(picture.save(good));
    const QString bad = dir.filePath("broken.png");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing flushes the buffered bytes, so the editor reads the complete file while f is still
    // in scope.
    f.close();

    auto seen = answer_modals({file(bad), button(QMessageBox::Ok)});
    docs.open_file();
    QCOMPARE(seen->titles.value(0), QString("Open Image"));
    // value() gives an empty string when no second dialog came, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(seen->titles.value(1), QString("Vexmira"));
    QCOMPARE(seen->texts.value(1), QString("Unable to open image."));
    QCOMPARE(document_editors().size(), 0);

    answer_modals({file(good)});
    docs.open_file();
    QCOMPARE(document_editors().size(), 1);
    ScreenshotEditor *ed = document_editors().first();
    QCOMPARE(ed->windowTitle(), QString("Vexmira — beach.png"));
    QCOMPARE(ed->canvas()->result().size(), QSize(64, 32));
    ed->close();
}

QTEST_MAIN(DocumentsTest)
#include "documents_test.moc"
