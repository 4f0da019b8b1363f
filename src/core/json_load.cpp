/*
 * Turns file bytes into a JSON value in steps that can each refuse. `read_json_file` reads the
 * text and hands it to `parse_json_lenient`, which measures the nesting, parses, and after a
 * failure tries once more with lone surrogate escapes replaced. A discarded value carries the
 * failure back, where it becomes a state with a reason. `set_aside_unreadable` works on a path
 * alone.
 */
#include "core/json_load.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace vexmira {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `pos` (the backslash), or -1.
int escape_unit(std::string_view text, std::size_t pos) {
    // The length check also covers a `pos` at or past the end, so a caller may probe behind an
    // escape without checking first.
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0)
            return -1;
        unit = unit * 16 + v;
    }
    return unit;
}

bool is_high(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with every lone surrogate escape inside a string replaced by "\ufffd"; false when there
// was none.
bool replace_lone_surrogates(std::string_view text, std::string &out) {
    bool changed = false;
    bool in_string = false;
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const int unit = escape_unit(text, i);
        if (unit < 0) { // another escape: copy it whole so "\\" is not read as the start of one
            out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        const bool paired = is_high(unit) && is_low(escape_unit(text, i + 6));
        if (paired) {
            out.append(text.substr(i, 12));
            i += 11;
        } else if (is_high(unit) || is_low(unit)) {
            out.append("\\ufffd");
            changed = true;
            i += 5;
        } else {
            out.append(text.substr(i, 6));
            i += 5;
        }
    }
    return changed;
}

} // namespace

bool json_nesting_exceeds(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With `max_depth` 2, "[[1]]" passes and "[[[" is refused at its third bracket.
            if (++depth > max_depth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

nlohmann::ordered_json parse_json_lenient(std::string_view text, int max_depth) {
    using nlohmann::ordered_json;
    if (json_nesting_exceeds(text, max_depth))
        return ordered_json(ordered_json::value_t::discarded);
    ordered_json doc = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (!doc.is_discarded())
        return doc;
    std::string mended;
    // Without a lone surrogate a second parse would fail the same way, so the discarded value is
    // returned. The nesting is not measured again, as the replacement touches no bracket.
    if (!replace_lone_surrogates(text, mended))
        return doc;
    return ordered_json::parse(mended.begin(), mended.end(), nullptr, false);
}

JsonFileRead read_json_file(const QString &path) {
    JsonFileRead result;
    QFile file(path);
    if (!file.exists())
        return result;
    // Set before the file is opened, so that the failure returns below already carry the right
    // state.
    result.state = JsonFileState::Unreadable;
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = file.errorString();
        return result;
    }
    const QByteArray text = file.readAll();
    // `readAll` returns what it got even when reading fails; without this test a cut text would be
    // parsed.
    if (file.error() != QFileDevice::NoError) {
        result.reason = file.errorString();
        return result;
    }
    if (text.trimmed().isEmpty()) // nothing to lose: as good as no file
        return JsonFileRead{};
    nlohmann::ordered_json doc = parse_json_lenient(std::string_view(text.constData(), text.size()));
    if (doc.is_discarded()) {
        result.reason = QStringLiteral("not valid JSON");
        return result;
    }
    result.state = JsonFileState::Loaded;
    result.value = std::move(doc);
    return result;
}

QString set_aside_unreadable(const QString &path, QString *error) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    // The stamp counts whole seconds, so a second move within the same second gets "-2".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    // `QFile::rename` does not replace an existing file: a target that appears after the loop
    // makes the move fail.
    if (!file.rename(target)) {
        if (error)
            *error = QStringLiteral("Could not move %1 aside: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return {};
    }
    return target;
}

} // namespace vexmira
