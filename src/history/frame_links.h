#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace vexmira {

// One linked picture frame, as stored: `token` (the secret with which this computer adds pictures to
// the frame), `frame_id` (as received), `frame_name`, `owner_name` and `region`.
using FrameLink = nlohmann::ordered_json;

// What a change of the frame links did to frames.json.
struct FramesSave {
    QString error;      // why frames.json could not be written; the links then stay as they were
    QString set_aside;  // where an unreadable frames.json was moved before it was first written over
    QString set_aside_reason;
    bool ok() const { return error.isEmpty(); }
};

// The picture frames linked to this computer: frames.json in the application data folder, in linking
// order. The file holds the frame tokens and is readable by its owner only. Not a Qt object; GUI thread.
class FrameLinks {
public:
    // Reads frames.json in `base`. Records without a token are dropped; a missing, unreadable or
    // malformed file gives no links. Nothing is written here; an unreadable file is moved aside before
    // the first write over its name.
    explicit FrameLinks(const QString &base);

    const QString &path() const { return file_path; }
    const std::vector<FrameLink> &items() const { return links; }

    // Puts `entry` at the end, replacing every link with the same `frame_id`, and saves. When the save
    // fails, the links stay as they were (in memory and on disk).
    FramesSave add(const FrameLink &entry);
    // Drops every link with this `frame_id` and saves; a failed save changes nothing.
    FramesSave remove(const nlohmann::ordered_json &frame_id);

    // The frame's name ("Frame" when it has none), followed by its region in parentheses when known.
    static QString label(const FrameLink &frame);
    // A link record made of a pairing reply's members; a missing member is stored as the empty string.
    static FrameLink record_from(const nlohmann::ordered_json &reply);

private:
    FramesSave save(const std::vector<FrameLink> &next);

    QString file_path;
    QString tmp_path;
    std::vector<FrameLink> links;
    bool not_loaded = false;
    QString not_loaded_reason;
};

} // namespace vexmira
