/*
 * Shows the local disk as a tree and runs a small file manager on it. Rows go from the file system
 * model through a name-filtering proxy to the view, so an index from the view must be mapped back
 * to the source before a path can be read. The folder shown, the internal clipboard and the
 * hidden-files switch are the pane's state; actions work out their paths from the selection when
 * they run. Changes on disk go through the functions of local_files.h, whose non-empty return text
 * is shown as a warning. Cloud drops are only translated into a target folder and passed on as a
 * signal.
 */
#include "cloud/local_pane.h"

#include "cloud/cloud_names.h"
#include "cloud/local_files.h"
#include "editor/screenshot_editor.h"
#include "recording/video_viewer_module.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace vexmira {

namespace {

// Entries are compared with the result of lower_suffix(), so each must be lower case and start
// with the dot.
const QStringList IMAGE_EXTENSIONS = {QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".tif"),
                                      QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".jpg"),
                                      QStringLiteral(".png"), QStringLiteral(".jpeg")};
const QStringList VIDEO_EXTENSIONS = {QStringLiteral(".m4v"), QStringLiteral(".mov"), QStringLiteral(".mp4"),
                                      QStringLiteral(".webm")};

// Only the part after the last dot counts: "Photo.JPG" gives ".jpg" and "backup.tar.gz" gives
// ".gz". A name without a suffix gives an empty string, which is in neither list and so ends up
// with the desktop's own handler.
QString lower_suffix(const QString &path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

} // namespace

// Uses the filter's pattern string as literal text and never runs it as an expression, so typing
// "(" or "." searches for that character. Case and outer blanks do not count: " Rep " keeps
// "Report.pdf".
bool LocalFileFilterProxy::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const {
    auto *fs_model = qobject_cast<QFileSystemModel *>(sourceModel());
    if (!fs_model)
        return true;
    const QModelIndex index = fs_model->index(source_row, 0, source_parent);
    if (!index.isValid())
        return true;
    const QString needle = filterRegularExpression().pattern().trimmed();
    // Folders pass whatever the needle is. Besides keeping navigation possible, this keeps the
    // shown folder and its parents in the proxy; if they were filtered out, mapFromSource() would
    // give an invalid index and the tree would lose its root.
    if (needle.isEmpty() || fs_model->isDir(index))
        return true;
    return fs_model->fileName(index).toLower().contains(needle.toLower());
}

// Blanks the size column only for display; other roles and columns keep the base class's answer.
// The index belongs to the proxy and must be mapped before the model can give its file info.
QVariant LocalFileFilterProxy::data(const QModelIndex &index, int role) const {
    if (index.column() == 1 && role == Qt::DisplayRole) {
        if (auto *fs_model = qobject_cast<QFileSystemModel *>(sourceModel());
            fs_model && !fs_model->fileInfo(mapToSource(index)).isFile())
            return {};
    }
    return QSortFilterProxyModel::data(index, role);
}

LocalTreeView::LocalTreeView(QWidget *parent) : QTreeView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setAlternatingRowColors(true);
    setSortingEnabled(true);
    // Makes the view emit customContextMenuRequested, which the pane connects to context_menu(),
    // instead of handling the event itself.
    setContextMenuPolicy(Qt::CustomContextMenu);
}

// The base class accepts a drag by the MIME types its model knows, and the file system model does
// not know the cloud one. Such drags are therefore accepted here, and again on each move, or the
// drop would never be delivered.
void LocalTreeView::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(QLatin1String(CLOUD_MIME))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void LocalTreeView::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasFormat(QLatin1String(CLOUD_MIME))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void LocalTreeView::dropEvent(QDropEvent *event) {
    if (!event->mimeData()->hasFormat(QLatin1String(CLOUD_MIME))) {
        QTreeView::dropEvent(event);
        return;
    }
    // Having the right format is not enough: data that does not parse into a payload is refused,
    // and no signal goes out.
    const auto payload = read_cloud_drag_payload(event->mimeData()->data(QLatin1String(CLOUD_MIME)));
    if (!payload) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop position is in viewport coordinates, as indexAt() expects. On empty space the index
    // is invalid, which tree_drop() takes to mean the folder shown.
    emit cloud_file_dropped(payload->object_id, payload->file_name, indexAt(event->position().toPoint()));
}

LocalPane::LocalPane(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 6, 0);

    auto *title = new QLabel(QStringLiteral("My Computer"), this);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    layout->addWidget(title);

    auto *buttons = new QHBoxLayout;
    auto *home = new QPushButton(QStringLiteral("Home"), this);
    auto *root = new QPushButton(QStringLiteral("Filesystem"), this);
    buttons->addWidget(home);
    buttons->addWidget(root);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Search this location…"));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);

    path_label = new QLabel(this);
    path_label->setStyleSheet(QStringLiteral("color: #555; padding-top: 3px; padding-bottom: 3px;"));
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path_label);

    model = new QFileSystemModel(this);
    // The model only displays: edits in the view cannot rename or move anything, so changes go
    // through the pane's own actions with their checks. It watches the folders it has loaded,
    // which is why no action refreshes the tree afterwards.
    model->setReadOnly(true);
    apply_entry_filter();
    model->setRootPath(QDir::rootPath());
    proxy = new LocalFileFilterProxy(this);
    proxy->setSourceModel(model);
    proxy->setFilterKeyColumn(0);
    // Each row is judged by its own name alone, so a match deep inside a folder has no effect on
    // the rows above it.
    proxy->setRecursiveFilteringEnabled(false);

    tree = new LocalTreeView(this);
    tree->setModel(proxy);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->header()->resizeSection(0, 270);
    tree->header()->resizeSection(1, 90);
    tree->header()->resizeSection(2, 110);
    layout->addWidget(tree, 1);

    connect(home, &QPushButton::clicked, this, [this] { show_folder(QDir::homePath()); });
    connect(root, &QPushButton::clicked, this, [this] { show_folder(QDir::rootPath()); });
    connect(search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The text is a plain needle, not a pattern: the proxy reads it back as typed.
        proxy->setFilterRegularExpression(QRegularExpression(text));
        proxy->invalidate();
    });
    connect(tree, &QTreeView::doubleClicked, this, &LocalPane::activated);
    connect(tree, &QWidget::customContextMenuRequested, this, &LocalPane::context_menu);
    connect(tree, &LocalTreeView::cloud_file_dropped, this, &LocalPane::tree_drop);

    // Each key sequence is paired with a member function, so a further shortcut needs just one
    // more row here.
    const struct {
        QKeySequence keys;
        void (LocalPane::*action)();
    } keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_X), &LocalPane::cut},
                {QKeySequence(Qt::CTRL | Qt::Key_C), &LocalPane::copy},
                {QKeySequence(Qt::CTRL | Qt::Key_V), &LocalPane::paste},
                {QKeySequence(Qt::Key_F2), &LocalPane::rename_selected}};
    for (const auto &k : keys) {
        auto *shortcut = new QShortcut(k.keys, tree);
        // The keys work only while the tree or a child of it has the focus. With a wider context,
        // Ctrl+C or Ctrl+V typed in the search box would compete with the file actions.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, k.action);
    }

    // Comes last because it uses the model, proxy, tree, label and search box, and clearing the
    // search relies on the connection made above.
    show_folder(QDir::homePath());
}

void LocalPane::apply_entry_filter() {
    // Hidden and system entries (on Linux also pipes, sockets and devices) show only when asked for.
    QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs;
    if (show_hidden)
        filter |= QDir::Hidden | QDir::System;
    model->setFilter(filter);
    // The constructor calls this before the proxy and the tree exist; the path is still empty
    // then, and this test keeps both null pointers from being used. Later calls set the root again
    // so that the view stays on the same folder after the filter change.
    if (!root_path.isEmpty())
        tree->setRootIndex(proxy->mapFromSource(model->index(root_path)));
}

// Texts shown here contain file names and system messages. Plain text keeps a name such as
// "<b>x</b>" from being rendered as markup.
void LocalPane::warn(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Accepts an index of any column, as the path is read from column 0 of the same row.
QString LocalPane::path_of(const QModelIndex &proxy_index) const {
    return model->filePath(proxy->mapToSource(proxy_index.siblingAtColumn(0)));
}

bool LocalPane::show_folder(const QString &requested) {
    QString path = requested;
    // Only "~" alone or before a slash is expanded; mid(1) keeps the slash, so "~/Music" becomes
    // the home path plus "/Music". A name like "~old" is left as it is.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QModelIndex source = model->index(path);
    // Nothing has been changed up to this point, so after a failure the former folder, its label
    // and the search stay in place.
    if (!source.isValid()) {
        warn(QStringLiteral("My Computer"), QStringLiteral("Vexmira cannot open this location:\n\n") + path);
        return false;
    }
    tree->setRootIndex(proxy->mapFromSource(source));
    // What was selected in the folder shown before is out of sight now: it is no longer the selection.
    tree->selectionModel()->clear();
    // Taken back from the model rather than from the request, so the stored path has the model's
    // own form.
    root_path = model->filePath(source);
    path_label->setText(root_path);
    // Clearing emits textChanged if there was any text, which resets the proxy's filter. Otherwise
    // the new folder would open filtered by the old search.
    search->clear();
    return true;
}

QStringList LocalPane::selected_paths() const {
    QStringList paths;
    // Asking for column 0 gives one index per selected row, so a path is not repeated for every
    // column.
    for (const QModelIndex &index : tree->selectionModel()->selectedRows(0))
        paths << path_of(index);
    return paths;
}

QString LocalPane::destination_folder() const {
    // Two selected folders, or one selected file, both lead to the folder shown; only a single
    // selected folder is a target itself.
    const QStringList paths = selected_paths();
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir())
        return paths.first();
    return root_path;
}

void LocalPane::activated(const QModelIndex &index) {
    if (!index.isValid())
        return;
    const QModelIndex source = proxy->mapToSource(index.siblingAtColumn(0));
    if (model->isDir(source)) {
        show_folder(model->filePath(source));
        return;
    }
    open_path(model->filePath(source));
}

void LocalPane::open_path(const QString &path) {
    // The suffix alone picks the way to open: image editor, video viewer or the desktop's
    // application. The first two end in the shared code at the bottom, while the last returns
    // early because it has no window of ours to show.
    const QString extension = lower_suffix(path);
    const QString name = QFileInfo(path).fileName();
    QWidget *window = nullptr;
    if (IMAGE_EXTENSIONS.contains(extension)) {
        // The image is decoded before any window is made, so an unreadable file ends in a warning
        // and not in an empty editor.
        const QImage image(path);
        if (image.isNull()) {
            warn(QStringLiteral("Vexmira File Viewer"),
                 QStringLiteral("Vexmira could not open this image:\n\n") + path);
            return;
        }
        window = new ScreenshotEditor(image, nullptr, true, QStringLiteral("← Back to File Manager"),
                                      QStringLiteral("Vexmira File Viewer / Editor — ") + name);
    } else if (VIDEO_EXTENSIONS.contains(extension)) {
        QString error;
        window = make_video_viewer(path, &error);
        if (!window) {
            warn(QStringLiteral("Vexmira Video Viewer"),
                 QStringLiteral("Vexmira's video viewer could not be loaded.\n\n") + error);
            return;
        }
    } else {
        // Links are resolved first. A missing file or a dangling link gives an empty path, which
        // is caught here before the desktop is asked.
        const QString target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(target)))
            warn(QStringLiteral("Open File"), QStringLiteral("No application is associated with:\n\n") + name);
        return;
    }
    // Announced before it is shown, so that a directly connected receiver knows the window by the
    // time it appears.
    emit window_opened(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void LocalPane::context_menu(const QPoint &point) {
    const QModelIndex index = tree->indexAt(point);
    // A right click on an unselected row selects just that row, while one inside a selection keeps
    // all of it, so Cut and Copy can act on several rows. A click on empty space leaves the
    // selection alone.
    if (index.isValid() && !tree->selectionModel()->isRowSelected(index.row(), index.parent())) {
        tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    }
    const int selected = int(selected_paths().size());
    // The create entries make the new item in the folder row under the pointer, else in the folder shown.
    QString create_in = root_path;
    if (index.isValid()) {
        const QModelIndex source = proxy->mapToSource(index.siblingAtColumn(0));
        if (model->isDir(source))
            create_in = model->filePath(source);
    }
    QMenu menu(this);
    QAction *cut_action = menu.addAction(QStringLiteral("Cut"), this, &LocalPane::cut);
    QAction *copy_action = menu.addAction(QStringLiteral("Copy"), this, &LocalPane::copy);
    QAction *paste_action = menu.addAction(QStringLiteral("Paste"), this, &LocalPane::paste);
    menu.addSeparator();
    // The folder is captured by value, fixed when the menu opens. It can differ from
    // destination_folder(), which goes by the selection and not by the pointer.
    menu.addAction(QStringLiteral("Create New Folder"), this, [this, create_in] { create_folder_in(create_in); });
    menu.addAction(QStringLiteral("Create New File"), this, [this, create_in] { create_file_in(create_in); });
    menu.addSeparator();
    QAction *rename_action = menu.addAction(QStringLiteral("Rename"), this, &LocalPane::rename_selected);
    menu.addSeparator();
    // Connected to the action's triggered signal, which setChecked() does not emit. Setting the
    // initial tick below therefore does not run this.
    QAction *hidden_action = menu.addAction(QStringLiteral("Show Hidden Files"), this, [this](bool on) {
        show_hidden = on;
        apply_entry_filter();
    });
    hidden_action->setCheckable(true);
    hidden_action->setChecked(show_hidden);
    cut_action->setEnabled(selected > 0);
    copy_action->setEnabled(selected > 0);
    paste_action->setEnabled(!clipboard.isEmpty());
    rename_action->setEnabled(selected == 1);
    menu.exec(tree->viewport()->mapToGlobal(point));
}

// Only remembers the paths in the pane's own clipboard, not the system's; files stay where they
// are until paste(). With nothing selected the earlier clipboard is kept.
void LocalPane::cut() {
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    clipboard = paths;
    clipboard_cut = true;
}

void LocalPane::copy() {
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    clipboard = paths;
    clipboard_cut = false;
}

void LocalPane::paste() {
    if (clipboard.isEmpty())
        return;
    // The target is worked out now, not at the time of the cut or copy. A copied list stays in the
    // clipboard and can be pasted again elsewhere.
    const QString failure = paste_local_paths(clipboard, destination_folder(), clipboard_cut);
    if (clipboard_cut) {
        // A cut is pasted once: after it is done, or once it has failed half-way.
        clipboard.clear();
        clipboard_cut = false;
    }
    if (!failure.isEmpty())
        warn(QStringLiteral("My Computer — Paste"), failure);
}

// True only for a confirmed and valid name, trimmed so that " a.txt " becomes "a.txt". On cancel
// the output is left untouched, but a refused name has already been written to it, so callers must
// go by the return value.
bool LocalPane::ask_new_name(const QString &title, const QString &suggestion, QString *name) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, title, QStringLiteral("Name:"), QLineEdit::Normal, suggestion, &ok);
    if (!ok)
        return false;
    *name = answer.trimmed();
    if (!valid_new_local_name(*name)) {
        warn(title, QStringLiteral("Please enter a valid file or folder name."));
        return false;
    }
    return true;
}

void LocalPane::create_new_folder() {
    create_folder_in(destination_folder());
}

void LocalPane::create_new_file() {
    create_file_in(destination_folder());
}

void LocalPane::create_folder_in(const QString &folder) {
    const QString title = QStringLiteral("Create New Folder");
    QString name;
    if (!ask_new_name(title, QStringLiteral("New Folder"), &name))
        return;
    const QString failure = create_local_folder(folder, name);
    if (!failure.isEmpty())
        warn(title, failure);
}

void LocalPane::create_file_in(const QString &folder) {
    const QString title = QStringLiteral("Create New File");
    QString name;
    if (!ask_new_name(title, QStringLiteral("New File.txt"), &name))
        return;
    const QString failure = create_local_file(folder, name);
    if (!failure.isEmpty())
        warn(title, failure);
}

void LocalPane::rename_selected() {
    const QStringList paths = selected_paths();
    // The menu disables Rename unless one row is selected, but F2 arrives here with any selection,
    // so the count is tested again.
    if (paths.size() != 1)
        return;
    const QString title = QStringLiteral("Rename Local File");
    bool ok = false;
    const QString answer = QInputDialog::getText(this, title, QStringLiteral("New name:"), QLineEdit::Normal,
                                                 QFileInfo(paths.first()).fileName(), &ok);
    if (!ok)
        return;
    const QString name = answer.trimmed();
    if (!valid_local_rename(name)) {
        warn(title, QStringLiteral("Invalid filename."));
        return;
    }
    // Uses the path read before the dialog opened, so the rename applies to the item whose name
    // was offered there.
    const QString failure = rename_local_path(paths.first(), name);
    if (!failure.isEmpty())
        warn(title, failure);
}

// A drop on a folder row goes into that folder; a drop on a file row goes beside the file, so
// "/data/a.txt" gives "/data". In an expanded subfolder that is not the folder shown.
void LocalPane::tree_drop(const QString &object_id, const QString &file_name, const QModelIndex &index) {
    QString folder = root_path;
    if (index.isValid()) {
        const QModelIndex source = proxy->mapToSource(index.siblingAtColumn(0));
        folder = model->isDir(source) ? model->filePath(source) : QFileInfo(model->filePath(source)).path();
    }
    emit cloud_file_dropped(object_id, file_name, folder);
}

} // namespace vexmira
