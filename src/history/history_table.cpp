/*
 * Feeds the History view from the store's entries: row_list names the entries on show, while
 * derived_cells keeps the URL, search text and dates worked out from each entry. A search goes
 * through matching, which returns store indices, and then set_rows, which turns them into rows;
 * data fills in URLs and dates when the view asks. Both lists hold positions in the store, so
 * after a change of the store entries_changed has to run before new rows are set. sync is only a
 * backstop that notices a different number of entries.
 */
#include "history/history_table.h"

#include "history/history_store.h"
#include "history/thumb_delegate.h"

#include <algorithm>
#include <functional>

namespace vexmira {

namespace {

// The search text holds these members in this order, one to a line, so a query can match a time or
// a share link as well as the URL.
const char *const SEARCHED_MEMBERS[] = {"time", "created_at", "expires_at", "url", "share_url", "ocr_text"};

// Strings are appended straight from the JSON without a detour through QString. Other values go in
// as their JSON text, so a number 5 in a hand-edited file is found by searching for "5".
void append_member(std::string &out, const HistoryEntry &entry, const char *key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return;
    if (it->is_string())
        out += it->get_ref<const std::string &>();
    else
        out += entry_text(entry, key).toStdString();
}

// Lower case of UTF-8 text: byte by byte while it is ASCII, through Unicode case mapping otherwise.
void to_lower(std::string &text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for ASCII.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) {
        for (char &c : text) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        return;
    }
    // Letters beyond ASCII take several bytes in UTF-8 and cannot be mapped byte by byte; "É"
    // becomes "é" only as a whole character.
    text = QString::fromStdString(text).toLower().toStdString();
}

} // namespace

HistoryTableModel::HistoryTableModel(const HistoryStore *store, QObject *parent)
    : QAbstractTableModel(parent), source_store(store) {
    entries_changed();
}

// Clearing before resizing gives every entry an empty cell even when the count is the same, which
// sync would not notice. The rows are left alone, so set_rows has to follow.
void HistoryTableModel::entries_changed() {
    derived_cells.clear();
    derived_cells.resize(source_store->entries().size());
    prepared_count = 0;
    last_query.reset();
    last_matches.clear();
}

void HistoryTableModel::search_text_changed(const QString &url) {
    sync();
    const auto &entries = source_store->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entry_url(entries[i]) != url)
            continue;
        derived_cells[i].search_ready = false;
        // With 500 texts prepared and entry 20 changed, the count falls back to 20. Walking on
        // from there is cheap, because prepare_search returns at once for the texts that are still
        // ready.
        prepared_count = std::min(prepared_count, int(i));
    }
    // The last search's matches may now miss the entry.
    last_query.reset();
    last_matches.clear();
}

// Compares lengths only. A change that keeps the length has to be announced through
// entries_changed or search_text_changed.
void HistoryTableModel::sync() const {
    if (derived_cells.size() == source_store->entries().size())
        return;
    derived_cells.clear();
    derived_cells.resize(source_store->entries().size());
    prepared_count = 0;
    last_query.reset();
    last_matches.clear();
}

// A null url marks a cell not filled yet. The reference holds only until derived_cells is next
// cleared or resized.
HistoryTableModel::Derived &HistoryTableModel::derived(int entry) const {
    sync();
    Derived &d = derived_cells[std::size_t(entry)];
    if (d.url.isNull())
        d.url = entry_url(source_store->entries()[std::size_t(entry)]);
    return d;
}

void HistoryTableModel::prepare_search(int entry) const {
    sync();
    Derived &d = derived_cells[std::size_t(entry)];
    if (d.search_ready)
        return;
    const HistoryEntry &e = source_store->entries()[std::size_t(entry)];
    std::string text;
    bool first = true;
    // The line break is added even for an absent member, which keeps the end of one member and the
    // start of the next from forming a false match.
    for (const char *key : SEARCHED_MEMBERS) {
        if (!first)
            text += '\n';
        first = false;
        append_member(text, e, key);
    }
    to_lower(text);
    d.search = std::move(text);
    d.search_ready = true;
}

void HistoryTableModel::prepare_dates(int entry) const {
    // Fetched through derived, which fills in the url that the cloud address test below relies on.
    Derived &d = derived(entry);
    if (d.dates_ready)
        return;
    const HistoryEntry &e = source_store->entries()[std::size_t(entry)];
    // The posting time is the service's creation time in local time, else the time the entry was added.
    d.posted = local_display_time(entry_value(e, "created_at")).value_or(entry_text(e, "time"));
    // Cloud screenshots are never shown with a deletion date; older addresses show the service's.
    if (!d.url.startsWith(source_store->constants().CLOUD_SCREENSHOT_PREFIX))
        d.deletes = local_display_date(entry_value(e, "expires_at"));
    d.dates_ready = true;
}

// With 1000 entries and a count of 400, three calls reach 400, 800 and 1000 and return true, true
// and false.
bool HistoryTableModel::prepare_some(int count) {
    sync();
    const int total = int(derived_cells.size());
    for (; prepared_count < total && count > 0; ++prepared_count, --count)
        prepare_search(prepared_count);
    return prepared_count < total;
}

std::vector<int> HistoryTableModel::matching(const QString &query) {
    sync();
    std::vector<int> out;
    const int total = int(source_store->entries().size());
    if (query.isEmpty()) {
        out.resize(std::size_t(total));
        for (int i = 0; i < total; ++i)
            out[std::size_t(i)] = i;
        return out;
    }
    prepare_some(total);
    const std::string needle = query.toStdString();
    // Built once and reused for every text. It keeps iterators into needle, which therefore has to
    // outlive it.
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    const auto hit = [&](int i) {
        const std::string &text = derived_cells[std::size_t(i)].search;
        return std::search(text.begin(), text.end(), searcher) != text.end();
    };
    // A text without "cat" cannot contain "cats", so typing on narrows the last matches instead of
    // scanning all entries again. Both branches go upwards, which keeps store order.
    if (last_query && query.contains(*last_query)) {
        for (int i : last_matches) {
            if (hit(i))
                out.push_back(i);
        }
    } else {
        for (int i = 0; i < total; ++i) {
            if (hit(i))
                out.push_back(i);
        }
    }
    last_query = query;
    last_matches = out;
    return out;
}

void HistoryTableModel::set_rows(std::vector<int> entries) {
    const int before = int(row_list.size());
    const int after = int(entries.size());
    if (after < before) {
        // Going from 10 rows to 4 announces rows 4 to 9 as removed. Qt requires the list to change
        // only between the begin and end calls.
        beginRemoveRows({}, after, before - 1);
        row_list.resize(std::size_t(after));
        endRemoveRows();
    }
    const int kept = std::min(before, after);
    for (int r = 0; r < kept; ++r)
        row_list[std::size_t(r)] = Row{entries[std::size_t(r)], QPixmap(), QStringLiteral("Loading…")};
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        row_list.resize(std::size_t(after));
        for (int r = before; r < after; ++r)
            row_list[std::size_t(r)] = Row{entries[std::size_t(r)], QPixmap(), QStringLiteral("Loading…")};
        endInsertRows();
    }
    // Sent last, when row_list has its final content, since the kept rows got new entries without
    // any insert or remove signal.
    if (kept > 0)
        emit dataChanged(index(0, 0), index(kept - 1, 2));
}

// The row itself must be below rowCount; only its entry is checked, because the store's list may
// have become shorter since set_rows.
const QString &HistoryTableModel::url(int row) const {
    static const QString none;
    const int entry = row_list[std::size_t(row)].entry;
    return std::size_t(entry) < source_store->entries().size() ? derived(entry).url : none;
}

void HistoryTableModel::set_pixmap(int row, const QPixmap &pixmap) {
    Row &r = row_list[std::size_t(row)];
    r.pixmap = pixmap;
    // The status text goes away once there is a picture, so column 0 offers one or the other.
    r.status.clear();
    emit dataChanged(index(row, 0), index(row, 0));
}

void HistoryTableModel::set_status(int row, const QString &text) {
    row_list[std::size_t(row)].status = text;
    emit dataChanged(index(row, 0), index(row, 0));
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const {
    // Table cells have no children, so a valid parent has to report zero rows.
    return parent.isValid() ? 0 : int(row_list.size());
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(row_list.size()))
        return {};
    const Row &row = row_list[std::size_t(index.row())];
    // Between a change of the store and the next set_rows a row can point past the end of the
    // list; it then shows nothing.
    if (std::size_t(row.entry) >= source_store->entries().size())
        return {};
    switch (index.column()) {
    case 0:
        if (role == Qt::DisplayRole)
            return row.status;
        if (role == URL_ROLE)
            return derived(row.entry).url;
        if (role == PIXMAP_ROLE)
            return row.pixmap.isNull() ? QVariant() : QVariant(row.pixmap);
        return {};
    case 1:
        if (role == POSTED_ROLE || role == DELETES_ROLE || role == Qt::DisplayRole ||
            role == Qt::AccessibleTextRole) {
            prepare_dates(row.entry);
            const Derived &d = derived_cells[std::size_t(row.entry)];
            if (role == POSTED_ROLE)
                return d.posted;
            if (role == DELETES_ROLE)
                return d.deletes ? QVariant(*d.deletes) : QVariant();
            QString text = DatesDelegate::posted_text(d.posted);
            if (d.deletes)
                text += QLatin1Char('\n') + DatesDelegate::deletes_text(*d.deletes);
            return text;
        }
        return {};
    case 2:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return derived(row.entry).url;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    default:
        return {};
    }
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const titles[] = {"Preview", "Dates", "URL"};
    return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex &index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace vexmira
