#pragma once

#include <QModelIndex>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vexmira {

// Filters the file tree on names; folders always stay visible.
class LocalFileFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Only regular files have a size to show; folders, sockets, pipes and devices show none.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
};

// The file tree: takes drops of cloud files (and nothing else, the model being read-only).
class LocalTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit LocalTreeView(QWidget *parent = nullptr);

signals:
    // The index (of the view's model) under the drop point, invalid on empty space.
    void cloud_file_dropped(const QString &object_id, const QString &file_name, const QModelIndex &index);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// The "My Computer" pane: a small file manager over the local disk with a name search, Home and
// Filesystem, opening by kind, creating, an internal cut/copy/paste and renaming.
class LocalPane : public QWidget {
    Q_OBJECT
public:
    explicit LocalPane(QWidget *parent = nullptr);

    // Shows a folder ("~" is the home folder). False, after a warning, when the model has no such item.
    bool show_folder(const QString &path);
    QString shown_folder() const { return root_path; }

    // The actions on the selection (each asks and warns as needed).
    void cut();
    void copy();
    void paste();
    void create_new_folder();
    void create_new_file();
    void rename_selected();
    void open_path(const QString &path);

    QStringList selected_paths() const;
    // The selected path when it is the only one and a folder, else the folder shown.
    QString destination_folder() const;

signals:
    // A cloud file was dropped on the tree; `folder` is where it should go.
    void cloud_file_dropped(const QString &object_id, const QString &file_name, const QString &folder);
    // An editor or viewer window opened from here (the window keeps track of it).
    void window_opened(QWidget *window);

private:
    void activated(const QModelIndex &index);
    void context_menu(const QPoint &point);
    void tree_drop(const QString &object_id, const QString &file_name, const QModelIndex &index);
    void apply_entry_filter();
    void create_folder_in(const QString &folder);
    void create_file_in(const QString &folder);
    bool ask_new_name(const QString &title, const QString &suggestion, QString *name);
    void warn(const QString &title, const QString &text);
    QString path_of(const QModelIndex &proxy_index) const;

    QFileSystemModel *model = nullptr;
    LocalFileFilterProxy *proxy = nullptr;
    LocalTreeView *tree = nullptr;
    QLineEdit *search = nullptr;
    QLabel *path_label = nullptr;
    QString root_path;
    QStringList clipboard;
    bool clipboard_cut = false;
    bool show_hidden = false;
};

} // namespace vexmira
