#pragma once

#include "core/cloud_reply.h"
#include "core/http_client.h"

#include <QStringList>
#include <QTableWidget>

namespace vexmira {

// The cloud file table: one row per record of the last listing, in the service's order (never sorted;
// the search only hides rows). Drags a cloud file out in the cloud-file format and takes drops of local
// files.
class CloudTableWidget : public QTableWidget {
    Q_OBJECT
public:
    enum Column { NAME = 0, PREVIEW, TYPE, SIZE, UPLOADED, SHARED, COLUMN_COUNT };

    explicit CloudTableWidget(QWidget *parent = nullptr);

    // Replaces every row with the records' cells.
    void fill(const Json &files);
    // Hides the rows whose joined, lower-cased cell texts do not contain the trimmed, lower-cased needle.
    void apply_search(const QString &text);

signals:
    void local_files_dropped(const QStringList &paths);
    void rename_requested();

protected:
    // The drag data of the rows' Name cells: the cloud-file format alone.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTableWidgetItem *> &items) const override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QStringList search_texts; // per row: Name, Type, Size, Uploaded and Shared joined, lower case
};

} // namespace vexmira
