#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexmira {

// What reading one of the program's JSON data files found.
enum class JsonFileState {
    Missing,    // no file: start empty
    Loaded,     // the file parsed; `value` holds it
    Unreadable, // the file exists but could not be read or parsed: it must never be written over
};

struct JsonFileRead {
    JsonFileState state = JsonFileState::Missing;
    nlohmann::ordered_json value; // null unless Loaded
    QString reason;               // why an existing file did not load
};

// Parses JSON text. Lone UTF-16 surrogate escapes ("\udc8f" alone, or a high one not followed by a
// low one), which the grammar allows and other writers produce for undecodable bytes, are read as
// U+FFFD instead of failing the whole text. Nested deeper than `max_depth` arrays and objects, the text
// is refused. Returns a discarded value when the text is not JSON.
nlohmann::ordered_json parse_json_lenient(std::string_view text, int max_depth = 512);

// True when arrays and objects in `text` nest deeper than `max_depth` (brackets inside strings do not
// count). Copying, comparing and writing a JSON value recurse once per level: deeper values are
// refused before they are parsed.
bool json_nesting_exceeds(std::string_view text, int max_depth);

// Reads and parses the file at `path` with parse_json_lenient.
JsonFileRead read_json_file(const QString &path);

// Moves a file that did not load out of the way, to a name beside it that says so and carries the
// local time ("history.json.unreadable-20261215-101500", with "-2", "-3"… when taken). Returns the new
// path, or the empty string when it could not be moved (`error` then says why).
QString set_aside_unreadable(const QString &path, QString *error = nullptr);

} // namespace vexmira
