/*
 * Shows a cloud listing as table rows, filters them by text and handles drags in both directions.
 * Filling stores the object id in each Name item and a lower-case search text per row; the search
 * reads those texts, and an outgoing drag reads the id. Both depend on row numbers staying as
 * filled, which is why sorting is off. Dropped local files and the rename key are only reported by
 * signal, so the owner does the actual work.
 */
#include "cloud/cloud_table.h"

#include "cloud/cloud_names.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace vexmira {

namespace {

// Web addresses and other non-local URLs are skipped, so a mixed drag yields just its local files
// and a drag of links alone yields an empty list.
QStringList local_files_of(const QMimeData *mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// The item belongs to the caller until setItem hands it to the table.
QTableWidgetItem *fixed_item(const QString &text) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

CloudTableWidget::CloudTableWidget(QWidget *parent) : QTableWidget(0, COLUMN_COUNT, parent) {
    setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Preview"), QStringLiteral("Type"), QStringLiteral("Size"),
         QStringLiteral("Uploaded"), QStringLiteral("Shared")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(NAME, QHeaderView::Stretch);
    header->setSectionResizeMode(PREVIEW, QHeaderView::Fixed);
    header->resizeSection(PREVIEW, 360);
    for (int c : {int(TYPE), int(SIZE), int(UPLOADED), int(SHARED)})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // Without tracking, Qt reports mouse moves only while a button is held, and hovering over a
    // cell would go unnoticed.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
}

// Anything but an array empties the table. Row hiding is left alone here, so a search in force has
// to be applied again after a fill.
void CloudTableWidget::fill(const Json &files) {
    const int count = files.is_array() ? int(files.size()) : 0;
    setUpdatesEnabled(false);
    // Fitting four columns to their contents after every cell costs a pass over the rows each time:
    // fit them once, after the fill.
    QHeaderView *header = horizontalHeader();
    for (int c : {int(TYPE), int(SIZE), int(UPLOADED), int(SHARED)})
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    clearContents();
    setRowCount(count);
    search_texts.clear();
    search_texts.reserve(count);
    for (int row = 0; row < count; ++row) {
        const Json &record = files[std::size_t(row)];
        const QString name = cloud_display_name(record);
        const QString type = json_text(record, "object_type");
        // A record without a size passes a null value, which reads as "0 B".
        const QString size = human_bytes(record.is_object() && record.contains("size_bytes")
                                             ? record["size_bytes"]
                                             : Json());
        const QString uploaded = cloud_upload_time(record);
        const Json *shared_value = record.is_object() && record.contains("shared") ? &record["shared"] : nullptr;
        // Only a real boolean true counts as shared; a number or a text such as "true" shows "No".
        const QString shared = shared_value && shared_value->is_boolean() && shared_value->get<bool>()
                                   ? QStringLiteral("Yes")
                                   : QStringLiteral("No");
        auto *name_item = fixed_item(name);
        name_item->setData(Qt::UserRole, json_text(record, "object_id"));
        setItem(row, NAME, name_item);
        setItem(row, PREVIEW, fixed_item(QString()));
        setItem(row, TYPE, fixed_item(type));
        setItem(row, SIZE, fixed_item(size));
        setItem(row, UPLOADED, fixed_item(uploaded));
        setItem(row, SHARED, fixed_item(shared));
        // The texts are joined by a blank, so a needle can span neighbouring columns: "png image"
        // finds "Photo.png" of type "image". The order must match the row numbers, as apply_search
        // looks texts up by row.
        search_texts << QStringList{name, type, size, uploaded, shared}.join(QLatin1Char(' ')).toLower();
    }
    for (int c : {int(TYPE), int(SIZE), int(UPLOADED), int(SHARED)})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    setUpdatesEnabled(true);
}

void CloudTableWidget::apply_search(const QString &text) {
    const QString needle = text.trimmed().toLower();
    setUpdatesEnabled(false);
    for (int row = 0; row < rowCount(); ++row) {
        // An empty needle shows every row again.
        const bool hide = !needle.isEmpty() && !search_texts.value(row).contains(needle);
        if (isRowHidden(row) != hide)
            setRowHidden(row, hide);
    }
    setUpdatesEnabled(true);
}

QStringList CloudTableWidget::mimeTypes() const {
    return {QLatin1String(CLOUD_MIME)};
}

QMimeData *CloudTableWidget::mimeData(const QList<QTableWidgetItem *> &items) const {
    if (items.isEmpty())
        return nullptr;
    // Whichever cell the drag began on, the id is held by the Name cell of its row. Without an id
    // there is nothing to download, so no drag data is made.
    QTableWidgetItem *name_item = item(items.first()->row(), NAME);
    const QString object_id = name_item ? name_item->data(Qt::UserRole).toString() : QString();
    if (object_id.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(CLOUD_MIME), cloud_drag_payload(object_id, name_item->text()));
    return mime;
}

// Builds the drag from the current row and offers copying alone, whatever actions the view
// supports, so a drop target cannot ask for the row to be moved away.
void CloudTableWidget::startDrag(Qt::DropActions) {
    const int row = currentRow();
    QTableWidgetItem *name_item = row >= 0 ? item(row, NAME) : nullptr;
    QMimeData *mime = name_item ? mimeData({name_item}) : nullptr;
    if (!mime)
        return;
    auto *drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

namespace {

// Local files are taken as a copy; rows are never moved or copied within the table, so its own
// cloud-file drags are refused. False when the drag is neither, for the table's own handling.
bool decide_drag(QDragMoveEvent *event) {
    // Local files are tested first, so a drag that carries both formats is taken as files.
    if (!local_files_of(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return true;
    }
    if (event->mimeData()->hasFormat(QLatin1String(CLOUD_MIME))) {
        event->ignore();
        return true;
    }
    return false;
}

} // namespace

void CloudTableWidget::dragEnterEvent(QDragEnterEvent *event) {
    if (!decide_drag(event))
        QTableWidget::dragEnterEvent(event);
}

// The decision is repeated on each move, because the base class would otherwise judge the drag by
// its own rules and could overturn the answer given on entry.
void CloudTableWidget::dragMoveEvent(QDragMoveEvent *event) {
    if (!decide_drag(event))
        QTableWidget::dragMoveEvent(event);
}

void CloudTableWidget::dropEvent(QDropEvent *event) {
    const QStringList paths = local_files_of(event->mimeData());
    if (paths.isEmpty()) {
        QTableWidget::dropEvent(event);
        return;
    }
    // The action is set to copy before accepting: a source that proposed a move might otherwise
    // delete its files after the drop.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit local_files_dropped(paths);
}

void CloudTableWidget::keyPressEvent(QKeyEvent *event) {
    // In-place editing is switched off, so F2 asks the owner to rename instead. With a modifier
    // held, the key goes to the base class.
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
        emit rename_requested();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

} // namespace vexmira
