#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vexmira {

class HistoryStore;

// The History table's rows: a view of some of the store's entries (all of them, or those matching a
// search), with the state of each row's preview. Column 0 carries the URL (URL_ROLE), the thumbnail
// (PIXMAP_ROLE) and the preview's status text; column 1 the posting time (POSTED_ROLE) and the deletion
// date (DELETES_ROLE); column 2 the URL as text.
//
// What is derived from an entry (its search text, its dates) is worked out when first needed and kept
// until the store changes, so that a keystroke in the search field costs a scan, not a rebuild.
class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HistoryTableModel(const HistoryStore *store, QObject *parent = nullptr);

    // Forgets everything derived from the entries; call after the store changed.
    void entries_changed();
    // Forgets the search text of the entries with this URL (a member changed without a store signal).
    void search_text_changed(const QString &url);

    // The store indices of the entries whose search text contains `query` (trimmed, lower case), in
    // store order; every entry for an empty query.
    std::vector<int> matching(const QString &query);

    // Shows these entries. Rows keep their place (and so their selection): existing rows get the new
    // entries, rows are added or removed at the end. Every row starts with "Loading…" and no pixmap.
    void set_rows(std::vector<int> entries);

    // Prepares the search texts of up to `count` more entries; false once all are prepared.
    bool prepare_some(int count);

    int entry_of(int row) const { return row_list[std::size_t(row)].entry; }
    const QString &url(int row) const;
    bool has_pixmap(int row) const { return !row_list[std::size_t(row)].pixmap.isNull(); }
    void set_pixmap(int row, const QPixmap &pixmap);
    void set_status(int row, const QString &text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Derived {
        QString url;
        std::string search; // lower case, UTF-8
        bool search_ready = false;
        bool dates_ready = false;
        QString posted;
        std::optional<QString> deletes;
    };
    struct Row {
        int entry = 0;
        QPixmap pixmap;
        QString status;
    };

    // Starts over when the store's list no longer has the length this model knows (a change whose save
    // failed emits no signal), so that no row reads past the list.
    void sync() const;
    Derived &derived(int entry) const;
    void prepare_search(int entry) const;
    void prepare_dates(int entry) const;

    const HistoryStore *source_store;
    mutable std::vector<Derived> derived_cells; // index for index with the store's entries
    std::vector<Row> row_list;
    mutable int prepared_count = 0; // entries before this one have their search text
    // The last search and what it matched: a longer search that contains it looks only at those.
    mutable std::optional<QString> last_query;
    mutable std::vector<int> last_matches;
};

} // namespace vexmira
