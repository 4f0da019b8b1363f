// The ends of a screenshot that need no cloud, on the offscreen platform: Copy Image, Save… and Pin in
// the editor, the names Save… writes under, and the atomic write.

#include "editor/annotation_canvas.h"
#include "editor/image_export.h"
#include "editor/screenshot_editor.h"

#include "editor_test_support.h"
#include "full_disk.h"
#include "modal.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// Points are in the canvas's own pixels. The tool selected beforehand decides what the drag makes,
// and the release lands on the same point as the move, so from and to are the two corners of the
// result.
void drag(AnnotationCanvas *canvas, QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

// A capture with some detail, so that a wrong crop, scale or missing annotation shows.
QImage capture_picture() {
    // Red grows from 0 at x = 0 to 255 at x = 159 and green from 0 at y = 0 to 255 at y = 89, each
    // by at least one step a pixel, so no two pixels share a colour. Blue wraps: x = 20, y = 13
    // gives 260 % 256 = 4. A picture shifted by a single pixel therefore fails a comparison.
    QImage image(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 159, y * 255 / 89, (x * y) % 256));
    return image;
}

// A screenshot editor on the capture with a rectangle drawn and an area redacted, shown.
ScreenshotEditor *edited_capture() {
    // The editor has no parent. Where a test expects the window to close, it holds it in a
    // QPointer and waits for that to turn null; cleanup() deletes the editors still left. Other
    // tests rely on the exact work done here: two actions, a rectangle with its left edge at x =
    // 10, and a redaction from (90, 20) to (140, 70). Change these numbers and the checks in
    // copy_image() and ctrl_c_keeps_copying_the_selected_action() must follow.
    auto *editor = new ScreenshotEditor(capture_picture());
    editor->show();
    editor->activateWindow();
    editor->select_tool(Tool::Rectangle);
    drag(editor->canvas(), QPoint(10, 10), QPoint(70, 50));
    editor->select_tool(Tool::Redact);
    drag(editor->canvas(), QPoint(90, 20), QPoint(140, 70));
    return editor;
}

// What Upload sends from an editor with the same work in it.
QImage upload_render() {
    // The reference picture comes from the real Upload path, not from a stored file, so the other
    // ways out are compared with what accepted carries. The lambda writes into a local variable,
    // which works because the signal has to arrive inside click(), before the function returns.
    // The conversion to RGB32 gives both sides of later comparisons one pixel format.
    ScreenshotEditor *editor = edited_capture();
    QImage sent;
    QObject::connect(editor, &ScreenshotEditor::accepted, [&](const QPixmap &p) { sent = p.toImage(); });
    button(editor, "Upload")->click();
    return sent.convertToFormat(QImage::Format_RGB32);
}

// The mask drops the alpha byte, so only red, green and blue count. QRect's bottom() and right()
// are the last row and column inside it, hence the <= in both loops: QRect(91, 21, 48, 48) covers
// x 91 to 138 and y 21 to 68.
bool all_black(const QImage &image, const QRect &area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0)
                return false;
    return true;
}

// Runs the event loop until at least `count` dialogs have been recorded, and gives false after
// five seconds. More dialogs than expected also satisfy it, so tests that care about the exact
// number compare the titles themselves.
bool wait_seen(const std::shared_ptr<SeenDialogs> &seen, int count) {
    return QTest::qWaitFor([&] { return seen->titles.size() >= count; }, 5000);
}

// The save dialog answered with `path` typed into its name field after the type at `type_index` is
// chosen; remembers the folder and name the dialog proposed.
Answer save_dialog(const QString &path, int type_index, QString *proposed = nullptr) {
    return {QStringLiteral("the save dialog"), &QFileDialog::staticMetaObject,
            [path, type_index, proposed](QWidget *w) {
                // fileNameEdit and fileTypeCombo are the object names inside Qt's own widget
                // dialog; a native platform dialog has no such children. A failing QVERIFY here
                // marks the test as failed but leaves only this lambda, so the dialog is then not
                // accepted by it.
                auto *dialog = static_cast<QFileDialog *>(w);
                auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(field);
                // Read before the field is overwritten below, since afterwards the proposal is
                // gone. Folder and name are joined into one path.
                if (proposed)
                    *proposed = dialog->directory().filePath(field->text());
                auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                QVERIFY(types);
                // The type is set first and the name last, so a change of type cannot alter the
                // typed text.
                types->setCurrentIndex(type_index);
                field->setText(path);
                // QFileDialog declares its accept() protected, while QDialog's is public. Calling
                // through the base class compiles and, the method being virtual, still runs the
                // file dialog's own checks and its signals.
                static_cast<QDialog *>(dialog)->accept();
            }};
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row, with cleanup() after
// every row. The rows share one process, so the clipboard and the environment carry over unless
// they are reset.
class ExportActionsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void save_target_rules_data();
    void save_target_rules();
    void proposed_name_and_folder();
    void write_replaces_through_a_rename();
    void write_failure_says_why();
    void copy_image_data();
    void copy_image();
    void ctrl_c_keeps_copying_the_selected_action();
    void save_writes_what_upload_sends();
    void second_save_to_a_name_asks_first_data();
    void second_save_to_a_name_asks_first();
    void failed_save_keeps_the_editor_open();
    void full_disk_keeps_the_old_file_data();
    void full_disk_keeps_the_old_file();
    void saved_message_keeps_the_name_data();
    void saved_message_keeps_the_name();
    void long_names_fit_their_box_data();
    void long_names_fit_their_box();
    void pin_hands_over_the_picture_data();
    void pin_hands_over_the_picture();
    void document_mode_has_none_of_them();
};

// Runs after failed rows too, where an editor that should have closed may still be open. The
// editors are collected first and held in QPointers, so one that goes away along with another
// reads as null, and deleting null does nothing.
void ExportActionsTest::cleanup() {
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<ScreenshotEditor *>(w))
            left.append(w);
    for (const QPointer<QWidget> &w : left)
        delete w.data();
    // document_mode_has_none_of_them() checks that the clipboard holds no image, so a picture
    // copied by an earlier test must not remain.
    QGuiApplication::clipboard()->clear();
}

// The rows fix the order of the rules. Trailing dots are dropped, then a known extension in any
// case decides the format, whatever type was chosen, and keeps its spelling. Otherwise the chosen
// type's extension is added.
void ExportActionsTest::save_target_rules_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("type"); // 0 PNG, 1 JPEG
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("bare name, PNG type") << "/p/shot" << 0 << "/p/shot.png" << QByteArray("PNG");
    QTest::newRow("bare name, JPEG type") << "/p/shot" << 1 << "/p/shot.jpg" << QByteArray("JPEG");
    QTest::newRow("png kept under the JPEG type") << "/p/shot.png" << 1 << "/p/shot.png" << QByteArray("PNG");
    QTest::newRow("PNG in capitals") << "/p/Shot.PNG" << 0 << "/p/Shot.PNG" << QByteArray("PNG");
    QTest::newRow("jpg under the PNG type") << "/p/shot.jpg" << 0 << "/p/shot.jpg" << QByteArray("JPEG");
    QTest::newRow("JPEG in capitals") << "/p/shot.JPEG" << 0 << "/p/shot.JPEG" << QByteArray("JPEG");
    // An unknown extension is kept as part of the name and the right one is added after it, so the
    // name never promises a format that the file does not have.
    QTest::newRow("other extension") << "/p/shot.gif" << 0 << "/p/shot.gif.png" << QByteArray("PNG");
    QTest::newRow("dot in the name") << "/p/v1.2" << 1 << "/p/v1.2.jpg" << QByteArray("JPEG");
    QTest::newRow("trailing dot") << "/p/shot." << 0 << "/p/shot.png" << QByteArray("PNG");
    // Trailing dots go before the extension is looked at.
    QTest::newRow("extension and a trailing dot") << "/p/trail.png." << 1 << "/p/trail.png" << QByteArray("PNG");
    QTest::newRow("two trailing dots") << "/p/twodots.." << 0 << "/p/twodots.png" << QByteArray("PNG");
    QTest::newRow("JPG and trailing dots") << "/p/Shot.JPG..." << 0 << "/p/Shot.JPG" << QByteArray("JPEG");
    // A name made of dots alone is not stripped, as nothing would be left: three dots plus ".png"
    // give four dots and "png".
    QTest::newRow("dots alone") << "/p/..." << 0 << "/p/....png" << QByteArray("PNG");
    // Only the last part of the path is searched for an extension; "p.png" is a folder here and
    // does not count.
    QTest::newRow("dot in the folder only") << "/p.png/shot" << 0 << "/p.png/shot.png" << QByteArray("PNG");
    QTest::newRow("proposed name") << "/p/Vexmira 2026-01-02 03-04-05.png" << 1
                                   << "/p/Vexmira 2026-01-02 03-04-05.png" << QByteArray("PNG");
}

void ExportActionsTest::save_target_rules() {
    QFETCH(QString, chosen);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    // The filters are one string joined by ";;", as QFileDialog takes them. The type column is an
    // index into it, so the tables in this file depend on PNG standing first and JPEG second.
    const QString filter = SAVE_IMAGE_FILTERS.split(QStringLiteral(";;")).at(type);
    const SaveTarget target = save_target(chosen, filter);
    QCOMPARE(target.path, path);
    QCOMPARE(target.format, format);
}

void ExportActionsTest::proposed_name_and_folder() {
    // Single digits are padded with zeros, so names sort by time, and the time uses hyphens where
    // a clock would have colons.
    QCOMPARE(proposed_screenshot_name(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("Vexmira 2026-01-02 03-04-05.png"));
    QCOMPARE(proposed_screenshot_name(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))),
             QStringLiteral("Vexmira 2026-12-31 23-59-59.png"));
    // The Pictures folder the user's settings name, and the home folder while it does not exist.
    QTemporaryDir home;
    // The test redirects two variables of the whole process. They are put back before the
    // comparisons below, because a failing QCOMPARE leaves the function at once and later tests
    // would run with a home folder that has been deleted.
    const QByteArray old_home = qgetenv("HOME");
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QDir(home.path()).mkpath("config");
    QFile dirs(home.filePath("config/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // The format of the XDG user directories file, which QStandardPaths reads from the config
    // folder on Linux. The folder has a name other than "Pictures", so a hard-coded name would
    // fail.
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    dirs.close();
    // Asked once before the named folder exists and once after, with nothing else changed between
    // the two calls.
    const QString without = screenshot_folder();
    QDir(home.path()).mkpath("Bilder");
    const QString with = screenshot_folder();
    qputenv("HOME", old_home);
    qputenv("XDG_CONFIG_HOME", old_config);
    // Canonical paths resolve symbolic links, so a temporary folder reached through a link still
    // compares equal.
    QCOMPARE(QDir(without).canonicalPath(), QDir(home.path()).canonicalPath());
    QCOMPARE(QDir(with).canonicalPath(), QDir(home.filePath("Bilder")).canonicalPath());
}

void ExportActionsTest::write_replaces_through_a_rename() {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    // Writing over a file in place keeps its inode number. A replacement written beside the old
    // file, while that still exists, has to have another one, so the number tells the two ways
    // apart.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // An empty string from write_image() means success; any text is the reason for a failure.
    QCOMPARE(write_image(capture_picture(), {path, "PNG"}), QString());
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A new file took the name: the old one was never written over in place.
    QVERIFY(before.st_ino != after.st_ino);
    // PNG loses nothing, so the picture read back must match pixel for pixel. The JPEG further
    // down is checked only by its first bytes, as its pixels may differ.
    QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), capture_picture());
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot.png"});
    // JPEG is written as JPEG.
    QCOMPARE(write_image(capture_picture(), {dir.filePath("shot.jpg"), "JPEG"}), QString());
    QFile jpeg(dir.filePath("shot.jpg"));
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    QCOMPARE(jpeg.read(3), QByteArray("\xff\xd8\xff", 3));
}

void ExportActionsTest::write_failure_says_why() {
    QTemporaryDir dir;
    const QString error = write_image(capture_picture(), {dir.filePath("missing/shot.png"), "PNG"});
    QVERIFY(!error.isEmpty());
    // The failed write must neither create the missing folder nor leave a partial file anywhere in
    // the directory.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// pin_hands_over_the_picture_data() calls this too, so a change to the column or the rows changes
// that test as well.
void ExportActionsTest::copy_image_data() {
    QTest::addColumn<bool>("by_key");
    QTest::newRow("button") << false;
    QTest::newRow("Ctrl+Shift+C") << true;
}

void ExportActionsTest::copy_image() {
    QFETCH(bool, by_key);
    const QImage expected = upload_render();
    // Guards the reference itself: if the redaction were missing from both pictures, the
    // comparisons below would still pass. The area lies at least one pixel inside the dragged one,
    // which leaves its edges out.
    QVERIFY(all_black(expected, QRect(91, 21, 48, 48))); // inside the redaction
    QPointer<ScreenshotEditor> editor = edited_capture();
    QSignalSpy copied(editor.data(), &ScreenshotEditor::image_copied);
    QSignalSpy accepted(editor.data(), &ScreenshotEditor::accepted);
    QPushButton *copy = button(editor, "Copy Image");
    QVERIFY(copy);
    QCOMPARE(copy->toolTip(), QStringLiteral("Copy the image to the clipboard (Ctrl+Shift+C)"));
    if (by_key) {
        // Shortcuts reach only the active window, and activation takes a turn of the event loop,
        // so the key is sent after waiting for it.
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    } else {
        copy->click();
    }
    QCOMPARE(copied.size(), 1);
    // Copying must not also count as Upload, which reports through accepted.
    QCOMPARE(accepted.size(), 0);
    QTRY_VERIFY(!editor); // closed and destroyed
    // The clipboard still holds the picture, as PNG and as the toolkit's image.
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QVERIFY(mime->hasFormat("image/png"));
    QVERIFY(mime->hasImage());
    const QByteArray png = mime->data("image/png");
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), expected);
    QCOMPARE(qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_RGB32), expected);
}

void ExportActionsTest::ctrl_c_keeps_copying_the_selected_action() {
    QPointer<ScreenshotEditor> editor = edited_capture();
    QVERIFY(QTest::qWaitForWindowActive(editor));
    // A known text on the clipboard makes a stray copy visible: anything else found there at the
    // end was put there by the key.
    QGuiApplication::clipboard()->setText("left alone");
    QSignalSpy copied(editor.data(), &ScreenshotEditor::image_copied);
    editor->select_tool(Tool::Select);
    // The rectangle was dragged from (10, 10) to (70, 50), so its left edge runs along x = 10 from
    // y = 10 to y = 50, and (10, 30) is the middle of it.
    QTest::mouseClick(editor->canvas(), Qt::LeftButton, {}, QPoint(10, 30)); // the rectangle's edge
    QVERIFY(editor->canvas()->selected());
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(copied.size(), 0);
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("left alone"));
    // The action went to the canvas's own store, not to the system clipboard, whose text was
    // checked just above.
    QVERIFY(editor->canvas()->copied_action());
}

void ExportActionsTest::save_writes_what_upload_sends() {
    const QImage expected = upload_render();
    QTemporaryDir dir;
    QPointer<ScreenshotEditor> editor = edited_capture();
    QSignalSpy saved(editor.data(), &ScreenshotEditor::image_saved);
    QVERIFY(button(editor, "Save…"));
    QString proposed;
    // The answers are prepared before the click, since a modal dialog can hold up click() until it
    // is closed. The typed name has no extension; with type 0 it must come out as "mine.png".
    auto seen = answer_modals({save_dialog(dir.filePath("mine"), 0, &proposed)});
    button(editor, "Save…")->click();
    QVERIFY(wait_seen(seen, 1));
    QCOMPARE(seen->titles, QStringList{"Save screenshot as"});
    // The name carries the current time, so only its shape can be checked;
    // proposed_name_and_folder() checks exact values.
    QVERIFY2(QRegularExpression(R"(/Vexmira \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$)").match(proposed).hasMatch(),
             qPrintable(proposed));
    QCOMPARE(QFileInfo(proposed).absolutePath(), screenshot_folder());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), dir.filePath("mine.png"));
    QTRY_VERIFY(!editor);
    QCOMPARE(QImage(dir.filePath("mine.png")).convertToFormat(QImage::Format_RGB32), expected);
}

// "typed" is what goes into the dialog and "written" the name that save_target() makes of it. They
// differ in most rows, and the question must be about the second: typing "shot" has to ask about
// an existing "shot.png".
void ExportActionsTest::second_save_to_a_name_asks_first_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("written"); // exists already
    QTest::addColumn<bool>("replace");
    QTest::newRow("bare name, kept") << "shot" << 0 << "shot.png" << false;
    QTest::newRow("bare name, replaced") << "shot" << 0 << "shot.png" << true;
    QTest::newRow("bare name of the JPEG type, replaced") << "shot" << 1 << "shot.jpg" << true;
    QTest::newRow("other extension, kept") << "shot.gif" << 0 << "shot.gif.png" << false;
    QTest::newRow("full name, replaced") << "shot.png" << 1 << "shot.png" << true;
}

void ExportActionsTest::second_save_to_a_name_asks_first() {
    QFETCH(QString, typed);
    QFETCH(int, type);
    QFETCH(QString, written);
    QFETCH(bool, replace);
    QTemporaryDir dir;
    const QString target = dir.filePath(written);
    {
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    QPointer<ScreenshotEditor> editor = edited_capture();
    QSignalSpy saved(editor.data(), &ScreenshotEditor::image_saved);
    // This button() takes a message box button and makes an Answer; the one in
    // editor_test_support.h takes a window and a text and finds a widget.
    QList<Answer> answers{save_dialog(dir.filePath(typed), type),
                          button(replace ? QMessageBox::Yes : QMessageBox::No)};
    if (!replace) {
        // No goes back to the dialog, which now proposes the name in question.
        answers << Answer(QStringLiteral("the save dialog again"), &QFileDialog::staticMetaObject,
                          [target](QWidget *w) {
                              auto *field = w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                              QVERIFY(field);
                              QCOMPARE(static_cast<QFileDialog *>(w)->directory().filePath(field->text()),
                                       target);
                              // Ends the round: without a cancel the save dialog would stay open
                              // and the editor would go on waiting for a name.
                              static_cast<QDialog *>(w)->reject();
                          });
    }
    auto seen = answer_modals(answers);
    button(editor, "Save…")->click();
    QVERIFY(wait_seen(seen, int(answers.size())));
    // Text 1 belongs to the second dialog, the question. It gives the file name without its
    // folder.
    QCOMPARE(seen->texts.at(1), QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(written));
    QFile result(target);
    QVERIFY(result.open(QIODevice::ReadOnly));
    const QByteArray bytes = result.readAll();
    if (replace) {
        QCOMPARE(saved.size(), 1);
        QCOMPARE(QImage::fromData(bytes).size(), QSize(160, 90));
        QTRY_VERIFY(!editor);
    } else {
        QCOMPARE(saved.size(), 0);
        QCOMPARE(bytes, QByteArray("keep me"));
        QVERIFY(editor && editor->isVisible());
    }
    // The final name is the only file in the folder: neither the name as typed, such as a bare
    // "shot", nor a temporary file was left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{written});
}

void ExportActionsTest::failed_save_keeps_the_editor_open() {
    QTemporaryDir dir;
    QPointer<ScreenshotEditor> editor = edited_capture();
    QSignalSpy saved(editor.data(), &ScreenshotEditor::image_saved);
    const QString path = dir.filePath("missing-folder/shot.png");
    auto seen = answer_modals({file(path), button(QMessageBox::Ok)});
    QVERIFY(QTest::qWaitForWindowActive(editor));
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(wait_seen(seen, 2));
    QCOMPARE(seen->titles.last(), QStringLiteral("Vexmira"));
    // The path (shortened in the middle where the box is narrow), then why.
    const QRegularExpression said(QStringLiteral("^Vexmira could not save the screenshot as (.+):\n(.+)$"));
    const QRegularExpressionMatch m = said.match(seen->texts.last());
    QVERIFY2(m.hasMatch(), qPrintable(seen->texts.last()));
    // Either the whole path, or a shortened one that keeps at least its first five characters and
    // the file name.
    QVERIFY2(m.captured(1) == path || (m.captured(1).startsWith(path.left(5)) && m.captured(1).endsWith("/shot.png")),
             qPrintable(m.captured(1)));
    QCOMPARE(m.captured(2), QStringLiteral("No such file or directory"));
    QCOMPARE(saved.size(), 0);
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->canvas()->actions().size(), qsizetype(2)); // the work is still there
}

void ExportActionsTest::full_disk_keeps_the_old_file_data() {
    QTest::addColumn<bool>("document"); // the document editor's Save As..., else the screenshot's Save…
    QTest::addColumn<bool>("existing"); // the name is taken, and the user agrees to replace it
    QTest::newRow("Save…, new name") << false << false;
    QTest::newRow("Save…, replacing") << false << true;
    QTest::newRow("Save As..., new name") << true << false;
    QTest::newRow("Save As..., replacing") << true << true;
}

void ExportActionsTest::full_disk_keeps_the_old_file() {
    QFETCH(bool, document);
    QFETCH(bool, existing);
    const QByteArray old_bytes("the picture saved yesterday");
    QMap<QString, QByteArray> before;
    if (existing)
        before.insert(QStringLiteral("shot.png"), old_bytes);
    // The disk starts with the old picture on it where the row wants one, and is otherwise without
    // files from the test. Where such a disk cannot be set up, the test is skipped with the reason
    // and does not fail.
    FullDisk disk(before);
    if (!disk.ready())
        QSKIP(qPrintable(disk.why_not));
    const QStringList files_before = disk.files();

    QPointer<ScreenshotEditor> editor;
    if (document) {
        // The third argument turns on document mode. Nothing is drawn in this editor, so the count
        // of actions is checked only for the screenshot editor.
        editor = new ScreenshotEditor(capture_picture(), nullptr, true);
        editor->show();
    } else {
        editor = edited_capture();
    }
    QSignalSpy saved(editor.data(), &ScreenshotEditor::image_saved);
    // The file dialog, the question about the existing file (asked by the dialog itself in Save As...),
    // and the failure.
    QList<Answer> answers{file(disk.path("shot.png"))};
    if (existing)
        answers << button(QMessageBox::Yes);
    answers << button(QMessageBox::Ok);
    auto seen = answer_modals(answers);
    button(editor, document ? "Save As..." : "Save…")->click();
    QVERIFY(wait_seen(seen, int(answers.size())));
    QCOMPARE(seen->titles.last(),
             document ? QStringLiteral("Vexmira Private Viewer / Editor") : QStringLiteral("Vexmira"));
    QVERIFY2(seen->texts.last().contains(QStringLiteral("No space left on device")), qPrintable(seen->texts.last()));
    QVERIFY2(!seen->texts.last().contains(QStringLiteral("successfully")), qPrintable(seen->texts.last()));
    // Nothing claims success, the work is still open, and the disk holds what it held.
    QCOMPARE(saved.size(), 0);
    // An editor that had called deleteLater() would still be alive at this point. Delivering the
    // pending deletions now makes the QPointer null in that case, so the next check cannot pass on
    // a window about to vanish.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(editor && editor->isVisible());
    if (!document)
        QCOMPARE(editor->canvas()->actions().size(), qsizetype(2));
    // The same list as before the attempt, so a partly written file has been removed again.
    QCOMPARE(disk.files(), files_before);
    if (existing) {
        QFile old(disk.path("shot.png"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), old_bytes);
    }
}

void ExportActionsTest::saved_message_keeps_the_name_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("whole");
    QTest::newRow("usual path") << "/home/someone/Pictures/Vexmira 2026-12-18 10-33-00.png" << true;
    // 14 characters of home folder, six times 26 of folder names and 31 of file name make 201
    // characters, too wide for the limit of 400 pixels tested below.
    QTest::newRow("deep path") << "/home/someone/" + QStringLiteral("a-rather-long-folder-name/").repeated(6) +
                                      "Vexmira 2026-12-18 10-33-00.png"
                               << false;
}

void ExportActionsTest::saved_message_keeps_the_name() {
    // Notification servers show a few lines of a narrow box and cut the rest at its end.
    QFETCH(QString, path);
    QFETCH(bool, whole);
    const QString message = saved_message(path);
    QVERIFY(message.startsWith(QStringLiteral("Screenshot saved to /home/")));
    QVERIFY2(message.endsWith(QStringLiteral("10-33-00.png")), qPrintable(message));
    if (whole) {
        QCOMPARE(message, QStringLiteral("Screenshot saved to ") + path);
    } else {
        // The limit applies to the path alone, so the fixed words in front are cut off before
        // measuring in the application's font.
        const QString shown = message.mid(QStringLiteral("Screenshot saved to ").size());
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY2(QFontMetrics(QGuiApplication::font()).horizontalAdvance(shown) <= 400, qPrintable(shown));
    }
}

void ExportActionsTest::long_names_fit_their_box_data() {
    QTest::addColumn<bool>("question"); // the question about an existing file, else the failure
    QTest::newRow("failure, deep folder") << false;
    QTest::newRow("replace question, long name") << true;
}

void ExportActionsTest::long_names_fit_their_box() {
    QFETCH(bool, question);
    QTemporaryDir dir;
    // 36 characters five times over are 180, without a space where a line could break. As one part
    // of a path this stays below the usual limit of 255 bytes, so the file can be created, and the
    // failure is about a missing folder, not about a name that is too long.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(5);
    QString path;
    if (question) {
        // A long name that exists already.
        path = dir.filePath(letters.left(180) + QStringLiteral("-end.png"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    } else {
        // A missing folder deep down a long path.
        path = dir.filePath(letters + QStringLiteral("/") + letters + QStringLiteral("/missing/last-end.png"));
    }
    QPointer<ScreenshotEditor> editor = edited_capture();
    QString shown;
    QStringList words_cut; // words of the text wider than the label that shows them
    int box_width = 0;
    // Runs while the box is open, because its width and its label have to be measured as shown.
    // The results go into the variables above and are checked after the box has gone.
    const Answer look(QStringLiteral("the message box"), &QMessageBox::staticMetaObject, [&](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        box_width = box->width();
        // A picture of the box for a look, where $VEXMIRA_TEST_SHOTS asks for one.
        if (const QString shots = qEnvironmentVariable("VEXMIRA_TEST_SHOTS"); !shots.isEmpty())
            box->grab().save(QDir(shots).filePath(QStringLiteral("long-name-%1.png").arg(question ? "question" : "failure")));
        // The object name Qt gives to the text label inside a QMessageBox.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        shown = label->text();
        // The text is split at white space, where a label can wrap. A single word wider than the
        // label cannot be wrapped there and would be cut, so each such word is collected for the
        // failure message.
        for (const QString &word : shown.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            if (label->fontMetrics().horizontalAdvance(word) > label->contentsRect().width())
                words_cut << word;
        box->button(question ? QMessageBox::No : QMessageBox::Ok)->click();
    });
    QList<Answer> answers{file(path), look};
    // Answering No returns to the save dialog, which needs an answer of its own; after the failure
    // box nothing more opens.
    if (question)
        answers << reject(); // back in the save dialog
    auto seen = answer_modals(answers);
    button(editor, "Save…")->click();
    QVERIFY(wait_seen(seen, int(answers.size())));
    // A dialog is counted as seen before it has finished closing, so this waits until no modal
    // window is left.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // The box stays narrow, nothing in it is cut, and the name keeps its end.
    QVERIFY2(box_width <= 600, qPrintable(QString::number(box_width)));
    QVERIFY2(words_cut.isEmpty(), qPrintable(words_cut.join(QLatin1Char('|'))));
    QVERIFY2(shown.contains(QStringLiteral("-end.png")), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown)); // shortened, visibly
    if (!question)
        QVERIFY2(shown.contains(QStringLiteral("No such file or directory")), qPrintable(shown));
}

void ExportActionsTest::pin_hands_over_the_picture_data() {
    copy_image_data();
}

void ExportActionsTest::pin_hands_over_the_picture() {
    QFETCH(bool, by_key);
    const QImage expected = upload_render();
    QPointer<ScreenshotEditor> editor = edited_capture();
    QSignalSpy pinned(editor.data(), &ScreenshotEditor::pin_requested);
    QSignalSpy accepted(editor.data(), &ScreenshotEditor::accepted);
    QVERIFY(button(editor, "Pin"));
    if (by_key) {
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QTest::keyClick(editor, Qt::Key_P, Qt::ControlModifier);
    } else {
        button(editor, "Pin")->click();
    }
    QCOMPARE(pinned.size(), 1);
    // Pinning must not also report the picture as uploaded.
    QCOMPARE(accepted.size(), 0);
    QCOMPARE(pinned.first().first().value<QImage>().convertToFormat(QImage::Format_RGB32), expected);
    QTRY_VERIFY(!editor);
}

void ExportActionsTest::document_mode_has_none_of_them() {
    QTemporaryDir dir;
    auto *editor = new ScreenshotEditor(capture_picture(), nullptr, true);
    editor->show();
    QVERIFY(QTest::qWaitForWindowActive(editor));
    for (const char *text : {"Copy Image", "Save…", "Pin"})
        QVERIFY2(!button(editor, text), text);
    QSignalSpy copied(editor, &ScreenshotEditor::image_copied);
    QSignalSpy saved(editor, &ScreenshotEditor::image_saved);
    QSignalSpy pinned(editor, &ScreenshotEditor::pin_requested);
    // Missing buttons do not prove that the shortcuts are gone, so all three keys are pressed as
    // well. Ctrl+S would show itself by an open modal dialog, the others by their signals.
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(!QApplication::activeModalWidget());
    // Sizes cannot be negative, so a sum of zero means that each of the three is zero.
    QCOMPARE(copied.size() + saved.size() + pinned.size(), 0);
    QVERIFY(editor->isVisible());
    QVERIFY(!QGuiApplication::clipboard()->mimeData() || !QGuiApplication::clipboard()->mimeData()->hasImage());
}

// Supplies main() and the application object. The .moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(ExportActionsTest)
#include "export_actions_test.moc"
