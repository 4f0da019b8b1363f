/*
 * Keeps the history as a JSON array in memory and writes the whole file anew on every save. Beside
 * the array runs `texts`, which holds the finished JSON text of each entry at the same index, so a
 * save joins ready pieces and serializes only what is still missing. Loading leaves these texts
 * empty, and a timer fills them in short slices until a save completes the rest. Whatever inserts,
 * removes or edits an entry must therefore change both lists together. The time helpers read
 * server timestamps strictly and turn them into local text for display.
 */
#include "history/history_store.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/json_load.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace vexmira {

using nlohmann::ordered_json;

namespace {

const QString HISTORY_FILE = QStringLiteral("history.json");
const QString HISTORY_TMP = QStringLiteral("history.tmp");
// The data folder of the program's former name, beside ours; only its history is carried over.
const QString FORMER_HISTORY = QStringLiteral("Marlune/history.json");

ordered_json json_text(const QString &s) {
    return s.toStdString();
}

// A missing value becomes JSON null, so the key is still written to the file.
ordered_json json_value(const std::optional<QString> &s) {
    return s ? json_text(*s) : ordered_json(nullptr);
}

// Reads `count` ASCII digits of `s` from `pos` into `out`; false when any is not a digit.
bool digits(const QString &s, qsizetype pos, int count, int &out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        out = out * 10 + (c - u'0');
    }
    return true;
}

// "HH", "HH:MM" or "HH:MM:SS" from `pos`; advances `pos` past what it read. The number of fields
// read, or 0 when the text there is not such a time.
int parse_fields(const QString &s, qsizetype &pos, int &h, int &m, int &sec) {
    if (!digits(s, pos, 2, h))
        return 0;
    pos += 2;
    if (pos >= s.size() || s.at(pos) != u':')
        return 1;
    if (!digits(s, pos + 1, 2, m))
        return 0;
    pos += 3;
    if (pos >= s.size() || s.at(pos) != u':')
        return 2;
    if (!digits(s, pos + 1, 2, sec))
        return 0;
    pos += 3;
    return 3;
}

// "HH", "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff…" from `pos`; advances `pos` past what it read.
bool parse_clock(const QString &s, qsizetype &pos, int &h, int &m, int &sec, int &ms) {
    m = sec = ms = 0;
    const int fields = parse_fields(s, pos, h, m, sec);
    if (fields == 0)
        return false;
    if (fields == 3 && pos < s.size() && (s.at(pos) == u'.' || s.at(pos) == u',')) {
        ++pos;
        int n = 0;
        while (pos < s.size() && s.at(pos) >= u'0' && s.at(pos) <= u'9') {
            // Digits after the third are skipped without rounding, so ".123456" gives 123 ms.
            if (n < 3)
                ms = ms * 10 + (s.at(pos).unicode() - u'0');
            ++n;
            ++pos;
        }
        if (n == 0)
            return false;
        // Pads short fractions to milliseconds: ".5" reads 5 with n = 1, and two rounds make it
        // 500.
        for (int i = n; i < 3; ++i)
            ms *= 10;
    }
    return true;
}

// "+HH", "+HHMM", "+HH:MM" or "+HH:MM:SS" (or with "-") from `pos` to the end of `s`, in seconds.
bool parse_offset(const QString &s, qsizetype pos, int &offset) {
    const int sign = s.at(pos) == u'+' ? 1 : -1;
    ++pos;
    int h = 0, m = 0, sec = 0;
    const int fields = parse_fields(s, pos, h, m, sec);
    if (fields == 0)
        return false;
    if (fields == 1 && pos < s.size()) { // "+HHMM"
        if (!digits(s, pos, 2, m))
            return false;
        pos += 2;
    }
    // Anything left after the offset makes it invalid, so trailing text is not silently ignored.
    if (pos != s.size() || m > 59 || sec > 59)
        return false;
    const int total = h * 3600 + m * 60 + sec;
    if (total >= 24 * 3600)
        return false;
    offset = sign * total;
    return true;
}

// The conversion to local time can change the day: 2024-05-01T23:30:00Z is shown as 2024-05-02
// where local time is two hours ahead.
std::optional<QString> local_format(const std::optional<QString> &value, const QString &format) {
    const std::optional<QDateTime> t = parse_server_time(value);
    if (!t)
        return std::nullopt;
    return t->toLocalTime().toString(format);
}

} // namespace

HistoryConstants HistoryConstants::from(const ServiceConfig &config) {
    // The values are matched by position, so their order must follow the members of
    // `HistoryConstants`.
    return {config.legacy_file_host_prefix, config.cloud_screenshot_prefix, config.share_prefix,
            config.user_agent, config.api_base, config.site};
}

QString app_data_dir() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty())
        return location;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share/") + APP_NAME);
}

// Accepts a bare date, or a date with a time and an optional offset; a missing offset means UTC
// and a bare date means midnight UTC. Everything else gives no value, including impossible dates
// such as 2024-02-30.
std::optional<QDateTime> parse_server_time(const std::optional<QString> &value) {
    if (!value || value->isEmpty())
        return std::nullopt;
    QString s = *value;
    // Rewriting "Z" as an offset of zero lets the one offset parser below handle both spellings.
    s.replace(u'Z', QStringLiteral("+00:00"));

    int year = 0, month = 0, day = 0;
    // The order matters: `digits` checks its own bounds, and the length test comes before the
    // direct `at` calls, which must not go past the end.
    if (!digits(s, 0, 4, year) || s.size() < 10 || s.at(4) != u'-' || !digits(s, 5, 2, month) ||
        s.at(7) != u'-' || !digits(s, 8, 2, day))
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    if (s.size() == 10)
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());

    // Any one character separates the date from the time (a surrogate pair is one character).
    qsizetype pos = 10;
    pos += (s.at(pos).isHighSurrogate() && pos + 1 < s.size() && s.at(pos + 1).isLowSurrogate()) ? 2 : 1;
    int h = 0, m = 0, sec = 0, ms = 0;
    if (!parse_clock(s, pos, h, m, sec, ms))
        return std::nullopt;
    const QTime time(h, m, sec, ms);
    if (!time.isValid())
        return std::nullopt;
    if (pos == s.size())
        return QDateTime(date, time, QTimeZone::utc());
    if (s.at(pos) != u'+' && s.at(pos) != u'-')
        return std::nullopt;
    int offset = 0;
    if (!parse_offset(s, pos, offset))
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(offset));
}

std::optional<QString> local_display_time(const std::optional<QString> &value) {
    return local_format(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QString> local_display_date(const std::optional<QString> &value) {
    return local_format(value, QStringLiteral("yyyy-MM-dd"));
}

// A missing key, a null and an entry that is no object all give no value. Strings come back
// without quotes, other types as compact JSON, so the number 5 becomes "5".
std::optional<QString> entry_value(const HistoryEntry &entry, const char *key) {
    if (!entry.is_object())
        return std::nullopt;
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string &>());
    // The `replace` handler substitutes invalid UTF-8, where the default handler would throw.
    return QString::fromStdString(it->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QString entry_text(const HistoryEntry &entry, const char *key) {
    return entry_value(entry, key).value_or(QString());
}

namespace history_json {

std::string serialize_history(const ordered_json &entries) {
    // The indent of 1 and the ASCII escaping fix the layout that `serialize_entry` cuts from and
    // `save` rebuilds by hand, so a change here must be carried through both.
    return entries.dump(1, ' ', true, ordered_json::error_handler_t::replace);
}

std::string serialize_entry(const HistoryEntry &entry) {
    // An element is laid out by its nesting depth alone, so the text between "[\n" and "\n]" of a
    // one-element array is exactly what the element looks like in the whole file.
    ordered_json one = ordered_json::array();
    one.push_back(entry);
    std::string text = serialize_history(one);
    // Drops two characters at each end. For an entry with url "a", the text " {\n  \"url\":
    // \"a\"\n }" remains, with its leading indent and without a trailing newline.
    return text.substr(2, text.size() - 4);
}

} // namespace history_json

HistoryStore::HistoryStore(const ServiceConfig &config, QObject *parent)
    : QObject(parent), history_addresses(HistoryConstants::from(config)), data_dir(app_data_dir()),
      file_path(QDir(data_dir).filePath(HISTORY_FILE)), entry_list(ordered_json::array()) {
    // If the folder cannot be made, the store starts with an empty history and `folder_error` set;
    // `save` tries to create the folder again.
    folder_error = make_private_folder(data_dir);
    if (!folder_error.isEmpty())
        return;
    // What the user captured (recognised text may be a password on screen) is for the user alone.
    if (QFileInfo::exists(file_path))
        QFile::setPermissions(file_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Must run before `load`, so that a history copied over now is read in the same start.
    migrate();
    load();
}

HistoryStore::~HistoryStore() = default;

const std::vector<HistoryEntry> &HistoryStore::entries() const {
    return entry_list.get_ref<const ordered_json::array_t &>();
}

void HistoryStore::migrate() {
    // An existing file always wins, so the copy never overwrites entries of the current history.
    if (QFileInfo::exists(file_path))
        return;
    const QString former = QDir(QFileInfo(data_dir).path()).filePath(FORMER_HISTORY);
    QFile old(former);
    if (!old.exists() || !old.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = old.readAll();
    if (old.error() != QFileDevice::NoError)
        return;
    // Through the temporary file, so that a failed copy leaves no half file that would stop the next try.
    replace_file(file_path, QDir(data_dir).filePath(HISTORY_TMP), std::string_view(text.constData(), text.size()),
                 true);
}

void HistoryStore::load() {
    entry_list = ordered_json::array();
    JsonFileRead read = read_json_file(file_path);
    // Valid JSON that is not an array is treated like a damaged file, since the code below needs
    // an array.
    if (read.state == JsonFileState::Loaded && !read.value.is_array()) {
        read.state = JsonFileState::Unreadable;
        read.reason = QStringLiteral("not a list of entries");
    }
    if (read.state == JsonFileState::Unreadable) {
        // It loads as an empty history, but it is never written over: the first save moves it aside.
        not_loaded = true;
        not_loaded_reason = read.reason;
    }
    if (read.state != JsonFileState::Loaded)
        return;
    ordered_json &doc = read.value;
    auto &kept = entry_list.get_ref<ordered_json::array_t &>();
    for (ordered_json &element : doc.get_ref<ordered_json::array_t &>()) {
        // Elements without a "url" key are not taken into the list, so the next save writes the
        // file without them.
        if (element.is_object() && element.contains("url"))
            kept.push_back(std::move(element));
    }
    // An empty string marks an entry whose text is not made yet. It cannot be mistaken for a
    // finished text, because a serialized object has at least its braces.
    texts.assign(kept.size(), std::string());
    // With `this` as context, the timer call is dropped if the store is destroyed first.
    if (!texts.empty())
        QTimer::singleShot(0, this, &HistoryStore::lay_out_some);
}

void HistoryStore::lay_out_some() {
    // Slices of a few milliseconds keep the event loop responsive.
    QElapsedTimer slice;
    slice.start();
    const auto &list = entries();
    while (next_layout < texts.size() && slice.elapsed() < 5) {
        // The clock is read once per batch of 16 entries rather than for each one, so a slice can
        // run somewhat over 5 ms when entries are large.
        for (int i = 0; i < 16 && next_layout < texts.size(); ++i, ++next_layout) {
            if (texts[next_layout].empty())
                texts[next_layout] = history_json::serialize_entry(list[next_layout]);
        }
    }
    if (next_layout < texts.size())
        QTimer::singleShot(0, this, &HistoryStore::lay_out_some);
}

std::size_t HistoryStore::pending_layout() const {
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [](const std::string &t) { return t.empty(); }));
}

// Builds the file from views into `texts`, so `texts` must not be resized while `pieces` is in
// use. The result has the same layout as `serialize_history` of the whole list, including "[]" for
// an empty one.
SaveResult HistoryStore::save() {
    const auto &list = entries();
    std::vector<std::string_view> pieces;
    if (list.empty()) {
        pieces.push_back("[]");
    } else {
        pieces.reserve(2 * list.size() + 1);
        pieces.push_back("[\n");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (texts[i].empty())
                texts[i] = history_json::serialize_entry(list[i]);
            if (i > 0)
                pieces.push_back(",\n");
            pieces.push_back(texts[i]);
        }
        pieces.push_back("\n]");
    }
    // The largest index ends the timed layout: a slice that is still queued finds nothing below
    // `texts.size()` and does not schedule another.
    next_layout = std::numeric_limits<std::size_t>::max(); // every entry is laid out now
    // The folder may be gone (deleted while the program runs) or may not have been made at start.
    if (QString error = make_private_folder(data_dir); !error.isEmpty())
        return {error};
    // Runs until it succeeds once. If the old file can't be moved and still exists, the save stops
    // here and leaves it untouched; if it has vanished meanwhile, there is nothing to protect and
    // the save goes on without the signal.
    if (not_loaded) {
        QString error;
        const QString moved_to = set_aside_unreadable(file_path, &error);
        if (moved_to.isEmpty() && QFileInfo::exists(file_path))
            return {error};
        not_loaded = false;
        if (!moved_to.isEmpty())
            emit set_aside(moved_to, not_loaded_reason);
    }
    return {replace_file(file_path, QDir(data_dir).filePath(HISTORY_TMP), pieces, true)};
}

SaveResult HistoryStore::add(const QString &url, const QString &ocr_text,
                             const std::optional<QString> &created_at,
                             const std::optional<QString> &expires_at, const std::optional<QString> &plan) {
    ordered_json entry = ordered_json::object();
    entry["time"] = json_text(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    entry["url"] = json_text(url);
    entry["ocr_text"] = json_text(ocr_text);
    entry["created_at"] = json_value(created_at);
    entry["expires_at"] = json_value(expires_at);
    entry["plan"] = json_value(plan);
    auto &list = entry_list.get_ref<ordered_json::array_t &>();
    // New entries go to the front of both lists. The text is made before the entry is moved from.
    // If saving fails, the entry stays in memory and the next successful save writes it.
    texts.insert(texts.begin(), history_json::serialize_entry(entry));
    list.insert(list.begin(), std::move(entry));
    SaveResult result = save();
    if (result)
        emit changed();
    return result;
}

SaveResult HistoryStore::clear() {
    entry_list = ordered_json::array();
    texts.clear();
    SaveResult result = save();
    if (result)
        emit changed();
    return result;
}

// Removes every entry whose URL is in the list, duplicates included, and closes the gaps in one
// pass that keeps the order. With A, B, C and B dropped, C moves from index 2 to 1 and both lists
// shrink to 2.
SaveResult HistoryStore::remove(const QStringList &urls) {
    const QSet<QString> drop(urls.cbegin(), urls.cend());
    auto &list = entry_list.get_ref<ordered_json::array_t &>();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (drop.contains(entry_url(list[i])))
            continue;
        // Until the first removal both indexes are equal, and skipping the move then avoids moving
        // an element onto itself.
        if (kept != i) {
            list[kept] = std::move(list[i]);
            texts[kept] = std::move(texts[i]);
        }
        ++kept;
    }
    list.resize(kept);
    texts.resize(kept);
    SaveResult result = save();
    if (result)
        emit changed();
    return result;
}

QString HistoryStore::share_url_for(const QString &url) const {
    // The first entry with this URL decides: if its link is missing or lacks the share prefix, the
    // result is empty and later duplicates are not consulted.
    for (const HistoryEntry &entry : entries()) {
        if (entry_url(entry) != url)
            continue;
        const QString share = entry_text(entry, "share_url").trimmed();
        return share.startsWith(history_addresses.VEXMIRA_SHARE_PREFIX) ? share : QString();
    }
    return {};
}

// Stores the trimmed link on the first entry with this URL. A link without the share prefix, or an
// unknown URL, changes nothing and writes nothing.
SaveResult HistoryStore::set_share_url(const QString &url, const QString &share_url) {
    const QString link = share_url.trimmed();
    if (!link.startsWith(history_addresses.VEXMIRA_SHARE_PREFIX))
        return {};
    auto &list = entry_list.get_ref<ordered_json::array_t &>();
    for (std::size_t i = 0; i < list.size(); ++i) {
        HistoryEntry &entry = list[i];
        if (entry_url(entry) != url)
            continue;
        const auto it = entry.find("share_url");
        // An unchanged link returns early, which spares rewriting the whole file.
        if (it != entry.end() && it->is_string() &&
            QString::fromStdString(it->get_ref<const std::string &>()) == link)
            return {};
        entry["share_url"] = json_text(link);
        // The stored text must be renewed after the edit, because `save` reuses any text that is
        // not empty and would write the entry without the new link.
        texts[i] = history_json::serialize_entry(entry);
        return save();
    }
    return {};
}

} // namespace vexmira
