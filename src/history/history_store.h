#pragma once

#include "core/service_config.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vexmira {

// Sizes and item data roles shared by the history modules.
constexpr int THUMB_W = 240; // the box a thumbnail is scaled to fit
constexpr int THUMB_H = 150;
constexpr int THUMB_QUALITY = 85;             // JPEG quality of cached thumbnails
constexpr qint64 MAX_DOWNLOAD = 52428800;     // the most bytes one thumbnail download may read (50 MiB)
constexpr int URL_ROLE = Qt::UserRole + 1;    // item data: an entry's URL in the History table
constexpr int PIXMAP_ROLE = Qt::UserRole + 2; // item data: a thumbnail pixmap

// The addresses and user agent of the history modules, taken once from the service configuration.
// Object URLs and share links are recognised by the service site address whatever VEXMIRA_API says;
// only the JSON calls go to API_BASE.
struct HistoryConstants {
    QString LEGACY_FILE_HOST_PREFIX; // the legacy public file host's download addresses, ending in "/"
    QString CLOUD_SCREENSHOT_PREFIX; // site + "/v1/cloud/screenshots/"; what follows is the object id
    QString VEXMIRA_SHARE_PREFIX;    // site + "/s/"
    QString USER_AGENT;              // "Vexmira/<version> (+<site>)"
    QString API_BASE;                // VEXMIRA_API when set, else the site
    QString SITE;                    // the service site address, which names private addresses

    static HistoryConstants from(const ServiceConfig &config);
};

using HistoryEntry = nlohmann::ordered_json;

// The per-user application data folder ("~/.local/share/Vexmira" on Linux): Qt's writable
// AppDataLocation, or ".local/share/Vexmira" under the home folder when Qt reports none. Computed on
// every call.
QString app_data_dir();

// A time stamp of the service as a time point with its offset. Every "Z" becomes "+00:00"; then an
// ISO-8601 calendar date ("YYYY-MM-DD", meaning midnight) or date-time is accepted: any single
// character between date and time, "HH:MM", "HH:MM:SS" or with a fraction of a second, and an optional
// offset ("+HH:MM", "+HHMM" or "+HH"). Without an offset the time is UTC. Absent for an absent or empty
// value and for anything that does not parse.
std::optional<QDateTime> parse_server_time(const std::optional<QString> &value);

// The parsed time in the computer's time zone as "YYYY-MM-DD HH:MM:SS", or absent.
std::optional<QString> local_display_time(const std::optional<QString> &value);

// The parsed time in the computer's time zone as "YYYY-MM-DD", or absent.
std::optional<QString> local_display_date(const std::optional<QString> &value);

// Readers of entry members. A missing or null member is absent; a string is its text; any other value
// (from a hand-edited file) is its JSON text.
std::optional<QString> entry_value(const HistoryEntry &entry, const char *key);

// `entry_value` with absent as the empty string.
QString entry_text(const HistoryEntry &entry, const char *key);

// The URL that identifies the entry (its `url` member as text).
inline QString entry_url(const HistoryEntry &entry) {
    return entry_text(entry, "url");
}

// The outcome of a save. A failed save leaves history.json as it was; the message names the file and
// the system's reason.
struct SaveResult {
    QString error;
    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// The local record of every upload: history.json in the application data folder, newest entry first.
// The file is read once, at construction; after that the in-memory list is the truth and every change
// is written through at once. GUI thread only.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    // Creates the application data folder (owner-only on Linux; a wider existing one is narrowed),
    // carries over the history of the former program name once, and loads history.json. When the folder
    // cannot be created the store starts empty, `start_error` says why, and every save tries again.
    explicit HistoryStore(const ServiceConfig &config, QObject *parent = nullptr);
    ~HistoryStore() override;

    // The application data folder; the thumbnail cache and the frame links live in it too.
    const QString &base() const { return data_dir; }
    // base() joined with "history.json".
    const QString &path() const { return file_path; }
    const HistoryConstants &constants() const { return history_addresses; }
    // The service moved to another server: the addresses of the history modules follow it.
    void set_constants(const HistoryConstants &addresses) { history_addresses = addresses; }
    // Why the application data folder could not be made at start, or empty.
    const QString &start_error() const { return folder_error; }
    // True while history.json exists but did not load: the next save first moves it aside.
    bool unreadable() const { return not_loaded; }

    // Index 0 is the newest. Each entry is an ordered JSON object with at least a `url` member; members
    // the store does not know are kept in place. Change it only through the operations below.
    const std::vector<HistoryEntry> &entries() const;

    // Puts a new entry at the top: `time` (local time now), `url`, `ocr_text`, `created_at`,
    // `expires_at`, `plan` (null when absent). Saves; emits `changed` when the save succeeded.
    SaveResult add(const QString &url, const QString &ocr_text = {},
                   const std::optional<QString> &created_at = std::nullopt,
                   const std::optional<QString> &expires_at = std::nullopt,
                   const std::optional<QString> &plan = std::nullopt);

    // Empties the history. Saves; emits `changed` when the save succeeded.
    SaveResult clear();

    // Drops every entry whose URL is among `urls`. Saves and emits `changed` even when nothing matched.
    SaveResult remove(const QStringList &urls);

    // The share link of the newest entry with this URL (trimmed), when it is a link of the service;
    // else the empty string.
    QString share_url_for(const QString &url) const;

    // Records `share_url` (trimmed) on the newest entry with this URL when it is a link of the service
    // and differs from the stored one; saves only then. Never emits `changed`.
    SaveResult set_share_url(const QString &url, const QString &share_url);

    // How many entries have not yet been laid out for the file. After a load the store lays them out
    // a few at a time while the event loop is idle, so that the first change of a long history does not
    // stall; a save does whatever is left at once.
    std::size_t pending_layout() const;

signals:
    // After add, clear and remove, once the file holds the change.
    void changed();
    // A history.json that did not load was moved to `moved_to` before the first save over its name.
    void set_aside(const QString &moved_to, const QString &reason);

private:
    void migrate();
    void load();
    void lay_out_some();
    SaveResult save();

    HistoryConstants history_addresses;
    QString data_dir;
    QString file_path;
    nlohmann::ordered_json entry_list; // always an array
    // The serialised text of each entry, index for index; empty until first needed. Every change
    // rewrites the whole file, and this keeps a save of a long history down to one write.
    std::vector<std::string> texts;
    std::size_t next_layout = 0; // where lay_out_some goes on
    QString folder_error;
    bool not_loaded = false;
    QString not_loaded_reason;
};

namespace history_json {

// The bytes of history.json for these entries: the one-space, ASCII-only layout, no final newline.
std::string serialize_history(const nlohmann::ordered_json &entries);

// One entry as it stands inside that array: its indentation and the object, without the separator.
std::string serialize_entry(const HistoryEntry &entry);

} // namespace history_json

} // namespace vexmira
