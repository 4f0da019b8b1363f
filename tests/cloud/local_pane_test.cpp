// The My Computer pane on the offscreen platform over a real temporary folder: name search, showing
// folders, the create actions' name rules, the local clipboard after a failed paste, and opening by kind.

#include "cloud/local_pane.h"
#include "editor/screenshot_editor.h"
#include "modal.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// What a context menu offered: each entry's text, with "-" before it when it was disabled and " [x]"
// after it when it was checked.
struct SeenMenu {
    QStringList entries;
};

// Answers the next popup menu: records its entries, then chooses the entry `choice` (or closes the
// menu when `choice` is empty), as a user would with the keyboard.
std::shared_ptr<SeenMenu> answer_menu(const QString &choice) {
    auto seen = std::make_shared<SeenMenu>();
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer, seen, choice] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                continue;
            seen->entries << (a->isEnabled() ? QString() : QStringLiteral("-")) + a->text() +
                                 (a->isChecked() ? QStringLiteral(" [x]") : QString());
            if (a->text() == choice)
                chosen = a;
        }
        if (!chosen) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    timer->start(10);
    return seen;
}

} // namespace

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

    QPoint row_point(const QString &name) const {
        QAbstractItemModel *model = tree()->model();
        const QModelIndex root = tree()->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (index.data().toString() == name)
                return tree()->visualRect(index).center();
        }
        qFatal("no row %s", qPrintable(name));
    }

    QPoint empty_point() const { return QPoint(tree()->viewport()->width() / 2, tree()->viewport()->height() - 5); }

    // Right-clicks the tree at a point and answers its menu with `choice`.
    std::shared_ptr<SeenMenu> context_menu_at(QPoint point, const QString &choice) {
        auto seen = answer_menu(choice);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, tree()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(tree()->viewport(), &event);
        return seen;
    }

    QPushButton *button_named(const QString &text) const {
        for (QPushButton *b : pane->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        qFatal("no button %s", qPrintable(text));
    }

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
        // A pipe is a system entry: shown on request.
        context_menu_at(empty_point(), "Show Hidden Files");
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

    // Hidden entries and system entries (a pipe) show only while "Show Hidden Files" is checked.
    void hidden_entries_on_request() {
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        QFile hidden(at(".hidden.txt"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        QDir(tmp->path()).mkdir(".hidden folder");
        QVERIFY(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600) == 0);
        const QStringList plain = {"Report.PDF", "Zz folder", "a b.txt", "other.png"};
        // Off at first; checked, it shows what the folder holds.
        auto menu = context_menu_at(empty_point(), "Show Hidden Files");
        QTRY_VERIFY(!menu->entries.isEmpty());
        QTRY_COMPARE(visible_names(),
                     QStringList({".hidden folder", ".hidden.txt", "Report.PDF", "Zz folder", "a b.txt", "other.png",
                                  "pipe"}));
        QVERIFY(menu->entries.contains("Show Hidden Files"));
        // The entry shows its state, and a second choice hides them again.
        auto again = context_menu_at(empty_point(), "Show Hidden Files");
        QTRY_VERIFY(!again->entries.isEmpty());
        QVERIFY(again->entries.contains("Show Hidden Files [x]"));
        QTRY_COMPARE(visible_names(), plain);
    }

    // The keys act while the focus is in the tree: Ctrl+C / Ctrl+X then Ctrl+V copy or move into the
    // selected folder, F2 renames.
    void keyboard_in_the_tree_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("copy and paste") << "copy";
        QTest::newRow("cut and paste") << "cut";
        QTest::newRow("rename") << "rename";
    }
    void keyboard_in_the_tree() {
        QFETCH(QString, key);
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        pane->activateWindow();
        tree()->setFocus();
        QTRY_VERIFY(tree()->hasFocus());
        select({"a b.txt"});
        if (key == "rename") {
            auto asked = answer_modals({text_value("renamed.txt")});
            QTest::keyClick(tree(), Qt::Key_F2);
            QTRY_COMPARE(asked->titles.size(), 1);
            QCOMPARE(asked->titles.value(0), QString("Rename Local File"));
            QTRY_VERIFY(QFile::exists(at("renamed.txt")));
            QVERIFY(!QFile::exists(at("a b.txt")));
            return;
        }
        QTest::keyClick(tree(), key == "cut" ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
        select({"Zz folder"});
        QTest::keyClick(tree(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(QFile::exists(at("Zz folder/a b.txt")));
        QCOMPARE(QFile::exists(at("a b.txt")), key == "copy");
    }

    // A change of the folder shown leaves nothing selected that the user no longer sees.
    void folder_change_clears_the_selection_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Home") << "Home";
        QTest::newRow("Filesystem") << "Filesystem";
        QTest::newRow("double-click on a folder") << "double-click";
    }
    void folder_change_clears_the_selection() {
        QFETCH(QString, how);
        // The root folder's listing arrives when it will; a pane tall enough for all of it keeps empty
        // space under the last row whenever the menu opens.
        const int root_entries = int(QDir::root().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        pane->resize(600, std::max(500, 200 + (root_entries + 4) * 3 * pane->fontMetrics().height()));
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        QDir(tmp->path()).mkdir("home");
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(at("home")));
        select({"a b.txt"});
        QCOMPARE(pane->selected_paths(), QStringList{at("a b.txt")});
        if (how == "double-click") {
            const QPoint on_folder = row_point("Zz folder");
            QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, on_folder);
            QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, on_folder);
        } else {
            button_named(how)->click();
        }
        qputenv("HOME", home);
        const QString shown = how == "Home" ? at("home") : how == "Filesystem" ? QDir::rootPath() : at("Zz folder");
        QCOMPARE(pane->shown_folder(), shown);
        QCOMPARE(pane->selected_paths(), QStringList());
        // The menu over empty space offers nothing to act on.
        QTest::qWait(1000);
        auto menu = context_menu_at(empty_point(), QString());
        QTRY_VERIFY(!menu->entries.isEmpty());
        QCOMPARE(menu->entries, QStringList({"-Cut", "-Copy", "-Paste", "Create New Folder", "Create New File",
                                             "-Rename", "Show Hidden Files"}));
    }

    // The create entries make the new item in the folder row under the pointer, else in the folder shown,
    // whatever else is selected.
    void create_entries_act_where_the_pointer_is_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("under"); // the row right-clicked; empty: empty space
        QTest::addColumn<QString>("made");  // where the new folder appears, relative to the folder shown
        QTest::newRow("empty space, a folder selected") << "Zz folder" << "" << "made";
        QTest::newRow("empty space, nothing selected") << "" << "" << "made";
        QTest::newRow("on a folder row") << "a b.txt" << "Zz folder" << "Zz folder/made";
        QTest::newRow("on a file row, a folder selected") << "Zz folder" << "other.png" << "made";
    }
    void create_entries_act_where_the_pointer_is() {
        QFETCH(QString, selected);
        QFETCH(QString, under);
        QFETCH(QString, made);
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        select(selected.isEmpty() ? QStringList() : QStringList{selected});
        auto asked = answer_modals({text_value("made")});
        auto menu = context_menu_at(under.isEmpty() ? empty_point() : row_point(under), "Create New Folder");
        QTRY_COMPARE(asked->titles.size(), 1);
        QCOMPARE(asked->titles.value(0), QString("Create New Folder"));
        QTRY_VERIFY(QFileInfo(at(made)).isDir());
        QCOMPARE(QFileInfo::exists(at("Zz folder/made")), made == "Zz folder/made");
        QCOMPARE(QFileInfo::exists(at("made")), made == "made");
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
        QCOMPARE(seen->titles.value(0), QString("Vexmira Video Viewer"));
        QCOMPARE(seen->texts.value(0), QString("Vexmira's video viewer could not be loaded.\n\n"
                                               "The module vexmira-viewer.so is missing from the installation."));
        QCOMPARE(opened.size(), 0);
    }
};

QTEST_MAIN(LocalPaneTest)
#include "local_pane_test.moc"
