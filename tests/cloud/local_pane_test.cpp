// The My Computer pane on the offscreen platform over a real temporary folder: name search, showing
// folders, the create actions' name rules, the local clipboard after a failed paste, and opening by kind.

#include "cloud/local_pane.h"
#include "editor/screenshot_editor.h"
#include "modal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

class LocalPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<LocalPane> pane;

    QTreeView *tree() const { return pane->findChild<QTreeView *>(); }

    QStringList visible_names() const {
        QStringList names;
        QAbstractItemModel *model = tree()->model();
        const QModelIndex root = tree()->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row)
            names << model->index(row, 0, root).data().toString();
        names.sort();
        return names;
    }

    void select(const QStringList &names) {
        QAbstractItemModel *model = tree()->model();
        const QModelIndex root = tree()->rootIndex();
        tree()->selectionModel()->clearSelection();
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (names.contains(index.data().toString()))
                tree()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QString at(const QString &name) const { return QDir(tmp->path()).filePath(name); }

private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QDir(tmp->path()).mkdir("Zz folder");
        for (const char *name : {"a b.txt", "other.png", "Report.PDF"}) {
            QFile f(at(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QImage(30, 20, QImage::Format_RGB32).save(at("other.png"));
        pane = std::make_unique<LocalPane>();
        pane->resize(600, 500);
        pane->show();
        QVERIFY(pane->show_folder(tmp->path()));
        QTRY_COMPARE(visible_names().size(), 4);
    }

    void search_keeps_folders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("full name with blank and dot") << "a b.txt" << QStringList{"Zz folder", "a b.txt"};
        QTest::newRow("case and blanks") << "  report " << QStringList{"Report.PDF", "Zz folder"};
        QTest::newRow("nothing matches") << "nothing" << QStringList{"Zz folder"};
        QTest::newRow("pattern characters are plain") << "a.b" << QStringList{"Zz folder"};
        QTest::newRow("empty") << "" << QStringList{"Report.PDF", "Zz folder", "a b.txt", "other.png"};
    }
    void search_keeps_folders() {
        QFETCH(QString, text);
        QLineEdit *search = pane->findChild<QLineEdit *>();
        search->setText(text);
        QTEST(visible_names(), "visible");
        // Showing a folder clears the search.
        QVERIFY(pane->show_folder(tmp->path()));
        QCOMPARE(search->text(), QString());
    }

    // A regular file shows its size; a folder and a named pipe (like a socket, not a file) show none.
    void size_only_for_regular_files() {
        QVERIFY(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600) == 0);
        QTRY_COMPARE(visible_names().size(), 5);
        QAbstractItemModel *model = tree()->model();
        const QModelIndex root = tree()->rootIndex();
        QMap<QString, QString> sizes;
        for (int row = 0; row < model->rowCount(root); ++row)
            sizes.insert(model->index(row, 0, root).data().toString(), model->index(row, 1, root).data().toString());
        QCOMPARE(sizes.value("a b.txt"), QString("1 bytes"));
        QCOMPARE(sizes.value("Zz folder"), QString());
        QCOMPARE(sizes.value("pipe"), QString());
    }

    void unknown_folder_changes_nothing() {
        auto seen = answer_modal(button(QMessageBox::Ok));
        QVERIFY(!pane->show_folder(at("missing")));
        QCOMPARE(seen->titles.value(0), QString("My Computer"));
        QCOMPARE(seen->texts.value(0), "Vexmira cannot open this location:\n\n" + at("missing"));
        QCOMPARE(pane->shown_folder(), tmp->path());
    }

    void create_refuses_bad_names_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder, trailing dot") << true << "name." << "Please enter a valid file or folder name.";
        QTest::newRow("file, 256 characters") << false << QString(256, 'f')
                                              << "Please enter a valid file or folder name.";
        QTest::newRow("file, slash") << false << "a/b" << "Please enter a valid file or folder name.";
        QTest::newRow("folder, taken") << true << "Zz folder" << "File exists";
        QTest::newRow("file, taken") << false << "  a b.txt " << "";
    }
    void create_refuses_bad_names() {
        QFETCH(bool, folder);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        auto seen = answer_modals({text_value(answer), button(QMessageBox::Ok)});
        if (folder)
            pane->create_new_folder();
        else
            pane->create_new_file();
        QTRY_COMPARE(seen->titles.size(), 2);
        QCOMPARE(seen->titles.value(0), folder ? QString("Create New Folder") : QString("Create New File"));
        QCOMPARE(seen->titles.value(1), seen->titles.value(0));
        if (!message.isEmpty())
            QCOMPARE(seen->texts.value(1), message);
        else
            QVERIFY(!seen->texts.value(1).isEmpty());
        QTRY_COMPARE(visible_names().size(), 4);
        QFile kept(at("a b.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("x"));
    }

    // A failed copy-paste keeps the local clipboard; a failed cut-paste empties it.
    void failed_paste_and_the_clipboard_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("copy") << false;
        QTest::newRow("cut") << true;
    }
    void failed_paste_and_the_clipboard() {
        QFETCH(bool, cut);
        select({"a b.txt"});
        cut ? pane->cut() : pane->copy();
        tree()->selectionModel()->clearSelection();
        auto seen = answer_modal(button(QMessageBox::Ok));
        pane->paste(); // into the folder that holds it
        QTRY_COMPARE(seen->titles.size(), 1);
        QCOMPARE(seen->titles.value(0), QString("My Computer — Paste"));
        QCOMPARE(seen->texts.value(0), "Destination already exists: " + QFileInfo(at("a b.txt")).canonicalFilePath());
        // Paste into the sub-folder: only a kept clipboard does anything.
        select({"Zz folder"});
        pane->paste();
        QCOMPARE(QFile::exists(at("Zz folder/a b.txt")), !cut);
        QVERIFY(QFile::exists(at("a b.txt")));
    }

    void opens_by_kind() {
        QSignalSpy opened(pane.get(), &LocalPane::window_opened);
        pane->open_path(at("other.png"));
        QCOMPARE(opened.size(), 1);
        auto *editor = qobject_cast<ScreenshotEditor *>(opened.at(0).at(0).value<QWidget *>());
        QVERIFY(editor);
        QVERIFY(editor->document_mode());
        QCOMPARE(editor->windowTitle(), QString("Vexmira File Viewer / Editor — other.png"));
        delete editor;
        QFile broken(at("broken.jpg"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
        broken.close();
        auto seen = answer_modal(button(QMessageBox::Ok));
        pane->open_path(at("broken.jpg"));
        QTRY_COMPARE(seen->titles.size(), 1);
        QCOMPARE(seen->titles.value(0), QString("Vexmira File Viewer"));
        QCOMPARE(seen->texts.value(0), "Vexmira could not open this image:\n\n" + at("broken.jpg"));
        QCOMPARE(opened.size(), 1);
    }

    // The video viewer is a module found beside the program; a test executable has none beside it, so
    // opening a video there shows why, and opens nothing.
    void video_without_the_viewer_module() {
        QSignalSpy opened(pane.get(), &LocalPane::window_opened);
        QFile video(at("clip.mp4"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.close();
        auto seen = answer_modal(button(QMessageBox::Ok));
        pane->open_path(at("clip.mp4"));
        QTRY_COMPARE(seen->titles.size(), 1);
        QCOMPARE(seen->titles.value(0), QString("Vexmira File Viewer"));
        QCOMPARE(seen->texts.value(0), QString("Vexmira could not open the video viewer:\n\n"
                                               "The module vexmira-viewer.so is missing from the installation."));
        QCOMPARE(opened.size(), 0);
    }
};

QTEST_MAIN(LocalPaneTest)
#include "local_pane_test.moc"
