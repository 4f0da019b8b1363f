#pragma once

#include "core/http_client.h"

#include <QString>

namespace vexmira {

// The update state file (update.json in the application data folder): `last_check` (Unix seconds with
// a fraction) and `skip` (a version the user chose to skip), plus whatever other members the file
// holds, written back unchanged. The file is private to its owner and rewritten whole, in compact JSON,
// through a temporary file and one rename.
class UpdateState {
public:
    explicit UpdateState(QString path);

    // Reads the file. A missing, unreadable, invalid, too deeply nested or non-object file reads as the
    // empty object; one that exists but did not load is moved aside before the next save overwrites it.
    // A lone UTF-16 surrogate escape in a string reads as U+FFFD.
    void load();
    // Writes the state; false when it could not be written (the state stays in memory).
    bool save();

    double last_check() const;
    void set_last_check(double unix_seconds);
    QString skip() const;
    void set_skip(const QString &version);

    const Json &data() const { return state; }
    QString path() const { return file_path; }
    // Where the last save moved an unreadable file, once; empty otherwise.
    QString take_set_aside() { return std::exchange(set_aside, QString()); }

private:
    QString file_path;
    Json state = Json::object();
    bool unreadable = false;
    QString set_aside;
};

} // namespace vexmira
