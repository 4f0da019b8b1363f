#pragma once

#include "core/cloud_reply.h"
#include "core/http_client.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vexmira {

// The drag format of a cloud file: UTF-8 text of the object id, one line feed, the file name.
inline constexpr char CLOUD_MIME[] = "application/x-vexmira-cloud-file";

// A size for people: "<n> B" below 1024, else one decimal and the largest unit up to TB that keeps the
// number below 1024 ("1.5 KB", "1024.0 TB"). Absent, null, negative and non-numeric values count as 0.
QString human_bytes(const Json &value);
QString human_bytes(qint64 value);

// The name shown for a cloud file record: `original_filename`, or "Untitled" when absent or empty.
QString cloud_display_name(const Json &record);
// The upload time as the service sent it: the first 19 characters with "T" made a blank; empty if absent.
QString cloud_upload_time(const Json &record);

// The storage bar's value (0…10000) and text ("12.5% used") for a `percent_used` value.
int storage_bar_value(const Json &percent_used);
QString storage_bar_text(const Json &percent_used);

// The lower-case extension of a name, from its last dot ("Photo.PNG" → ".png"); a dot at the very start
// does not count. Empty when there is none.
QString name_extension(const QString &name);

// Whether a rename answer (already trimmed) may become a cloud file name: not empty, ".", "..", not
// longer than 200 characters, no slash, backslash, NUL, line feed or carriage return, no trailing dot.
bool valid_cloud_rename(const QString &answer);

// `text` under Unicode's full case folding (without the Turkish special rules): "Straße" gives
// "strasse", "KIRMIZI" gives "kirmizi" and "Kırmızı" keeps its dotless "ı".
QString full_case_fold(const QString &text);
// Whether two names are the same under full Unicode case folding ("Straße" and "STRASSE" are).
bool same_name_ignoring_case(const QString &a, const QString &b);

// Whether a new local file or folder name (already trimmed) may be created: not empty, "." or "..", no
// trailing dot, at most 255 characters, no character below code 32, no slash or backslash.
bool valid_new_local_name(const QString &name);

// Whether a local rename answer (already trimmed) is acceptable: not empty, "." or "..", no slash,
// backslash or NUL.
bool valid_local_rename(const QString &name);

// A name from outside (the service, a drag) made safe to create inside one folder: only the part after
// the last slash or backslash, a leading drive ("C:") dropped, control characters removed and the
// surrounding blanks trimmed, a colon (a stream separator on Windows) made "_", and a Windows device
// name ("NUL.png", "com1") given a leading "_", on every system alike. Absent when nothing usable is left
// ("", ".", "..").
std::optional<QString> safe_local_file_name(const QString &name);

// The drag payload of a cloud file, and its reading: absent when the bytes hold no line feed.
QByteArray cloud_drag_payload(const QString &object_id, const QString &name);
struct CloudDragData {
    QString object_id;
    QString file_name;
};
std::optional<CloudDragData> read_cloud_drag_payload(const QByteArray &payload);

} // namespace vexmira
