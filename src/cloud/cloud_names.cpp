/*
 * Turns loosely typed fields of cloud records into display text and bar values, checks names a
 * user typed, compares names regardless of case and packs a cloud file into drag bytes. The
 * functions keep no state between calls, so they can be called in any order. Sizes and percentages
 * of the wrong type fall back to zero instead of failing. The validators only answer yes or no and
 * leave the name as it is, so trimming has to happen before the call.
 */
#include "cloud/cloud_names.h"

#include "core/rounding.h"
#include "core/safe_name.h"


#include <algorithm>
#include <cmath>

namespace vexmira {

// Divides by 1024 until the number is below 1024 or TB is reached: 1536 becomes 1.5 and stops at
// KB, giving "1.5 KB". Past TB there is no further unit, so the number just grows. Negative values
// land in the first branch and show as "0 B".
QString human_bytes(qint64 value) {
    if (value < 1024)
        return QStringLiteral("%1 B").arg(std::max<qint64>(value, 0));
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double size = double(value);
    int unit = 0;
    for (;; ++unit) {
        size /= 1024.0;
        if (size < 1024.0 || unit == 3)
            break;
    }
    return QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString human_bytes(const Json &value) {
    // An unsigned value above INT64_MAX would turn negative in the cast and show as "0 B", so it
    // is capped first. Signed values need no cap.
    if (value.is_number_integer())
        return human_bytes(value.is_number_unsigned()
                               ? qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX))
                               : value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d <= 0)
            return human_bytes(qint64(0));
        // Converting a double outside the qint64 range is undefined in C++. The bound 9.2e18 lies
        // just under 2^63 (about 9.223e18), so everything from there on is capped.
        return human_bytes(d >= 9.2e18 ? INT64_MAX : qint64(d));
    }
    return human_bytes(qint64(0));
}

QString cloud_display_name(const Json &record) {
    const QString name = json_text(record, "original_filename");
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

QString cloud_upload_time(const Json &record) {
    // Nineteen characters cover date and time down to the second; a fraction or zone suffix after
    // them is cut off. The time is not converted to the local zone.
    return json_text(record, "created_at").left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

namespace {
// NaN and infinity count as 0 as well, so neither the clamp nor the text below ever sees them.
double percent_of(const Json &percent_used) {
    if (!percent_used.is_number())
        return 0.0;
    const double p = percent_used.get<double>();
    return std::isfinite(p) ? p : 0.0;
}
} // namespace

// The bar counts hundredths of a percent: 12.5 gives 1250, and 130 is clamped to 10000.
// storage_bar_text does not clamp, so it would still say "130.0% used" there.
int storage_bar_value(const Json &percent_used) {
    return round_even(std::clamp(percent_of(percent_used) * 100.0, 0.0, 10000.0));
}

QString storage_bar_text(const Json &percent_used) {
    return QStringLiteral("%1% used").arg(percent_of(percent_used), 0, 'f', 1);
}

QString name_extension(const QString &name) {
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    // Catches both -1 (no dot) and 0 (a leading dot), so ".profile" has no extension. Only the
    // last dot counts: "a.tar.GZ" gives ".gz".
    if (dot <= 0)
        return QString();
    return name.mid(dot).toLower();
}

// The length limit counts UTF-16 units, so a character outside the basic plane, such as an emoji,
// uses two of the 200.
bool valid_cloud_rename(const QString &answer) {
    if (answer.isEmpty() || answer == QLatin1String(".") || answer == QLatin1String("..") ||
        answer.size() > 200 || answer.endsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : answer) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r'))
            return false;
    }
    return true;
}

namespace {

// One letter and the text it folds to. The text must end in a zero unit, because full_case_fold
// reads it without a length.
struct MultiFold {
    char32_t from;
    const char16_t *to;
};

// The letters whose full case folding is more than one letter (Unicode's CaseFolding.txt, status F),
// in code point order. Every other letter folds as its simple folding says.
constexpr MultiFold MULTI_FOLDS[] = {
    {0x00DF, u"ss"},
    {0x0130, u"i\u0307"},
    {0x0149, u"\u02BCn"},
    {0x01F0, u"j\u030C"},
    {0x0390, u"\u03B9\u0308\u0301"},
    {0x03B0, u"\u03C5\u0308\u0301"},
    {0x0587, u"\u0565\u0582"},
    {0x1E96, u"h\u0331"},
    {0x1E97, u"t\u0308"},
    {0x1E98, u"w\u030A"},
    {0x1E99, u"y\u030A"},
    {0x1E9A, u"a\u02BE"},
    {0x1E9E, u"ss"},
    {0x1F50, u"\u03C5\u0313"},
    {0x1F52, u"\u03C5\u0313\u0300"},
    {0x1F54, u"\u03C5\u0313\u0301"},
    {0x1F56, u"\u03C5\u0313\u0342"},
    {0x1F80, u"\u1F00\u03B9"},
    {0x1F81, u"\u1F01\u03B9"},
    {0x1F82, u"\u1F02\u03B9"},
    {0x1F83, u"\u1F03\u03B9"},
    {0x1F84, u"\u1F04\u03B9"},
    {0x1F85, u"\u1F05\u03B9"},
    {0x1F86, u"\u1F06\u03B9"},
    {0x1F87, u"\u1F07\u03B9"},
    {0x1F88, u"\u1F00\u03B9"},
    {0x1F89, u"\u1F01\u03B9"},
    {0x1F8A, u"\u1F02\u03B9"},
    {0x1F8B, u"\u1F03\u03B9"},
    {0x1F8C, u"\u1F04\u03B9"},
    {0x1F8D, u"\u1F05\u03B9"},
    {0x1F8E, u"\u1F06\u03B9"},
    {0x1F8F, u"\u1F07\u03B9"},
    {0x1F90, u"\u1F20\u03B9"},
    {0x1F91, u"\u1F21\u03B9"},
    {0x1F92, u"\u1F22\u03B9"},
    {0x1F93, u"\u1F23\u03B9"},
    {0x1F94, u"\u1F24\u03B9"},
    {0x1F95, u"\u1F25\u03B9"},
    {0x1F96, u"\u1F26\u03B9"},
    {0x1F97, u"\u1F27\u03B9"},
    {0x1F98, u"\u1F20\u03B9"},
    {0x1F99, u"\u1F21\u03B9"},
    {0x1F9A, u"\u1F22\u03B9"},
    {0x1F9B, u"\u1F23\u03B9"},
    {0x1F9C, u"\u1F24\u03B9"},
    {0x1F9D, u"\u1F25\u03B9"},
    {0x1F9E, u"\u1F26\u03B9"},
    {0x1F9F, u"\u1F27\u03B9"},
    {0x1FA0, u"\u1F60\u03B9"},
    {0x1FA1, u"\u1F61\u03B9"},
    {0x1FA2, u"\u1F62\u03B9"},
    {0x1FA3, u"\u1F63\u03B9"},
    {0x1FA4, u"\u1F64\u03B9"},
    {0x1FA5, u"\u1F65\u03B9"},
    {0x1FA6, u"\u1F66\u03B9"},
    {0x1FA7, u"\u1F67\u03B9"},
    {0x1FA8, u"\u1F60\u03B9"},
    {0x1FA9, u"\u1F61\u03B9"},
    {0x1FAA, u"\u1F62\u03B9"},
    {0x1FAB, u"\u1F63\u03B9"},
    {0x1FAC, u"\u1F64\u03B9"},
    {0x1FAD, u"\u1F65\u03B9"},
    {0x1FAE, u"\u1F66\u03B9"},
    {0x1FAF, u"\u1F67\u03B9"},
    {0x1FB2, u"\u1F70\u03B9"},
    {0x1FB3, u"\u03B1\u03B9"},
    {0x1FB4, u"\u03AC\u03B9"},
    {0x1FB6, u"\u03B1\u0342"},
    {0x1FB7, u"\u03B1\u0342\u03B9"},
    {0x1FBC, u"\u03B1\u03B9"},
    {0x1FC2, u"\u1F74\u03B9"},
    {0x1FC3, u"\u03B7\u03B9"},
    {0x1FC4, u"\u03AE\u03B9"},
    {0x1FC6, u"\u03B7\u0342"},
    {0x1FC7, u"\u03B7\u0342\u03B9"},
    {0x1FCC, u"\u03B7\u03B9"},
    {0x1FD2, u"\u03B9\u0308\u0300"},
    {0x1FD3, u"\u03B9\u0308\u0301"},
    {0x1FD6, u"\u03B9\u0342"},
    {0x1FD7, u"\u03B9\u0308\u0342"},
    {0x1FE2, u"\u03C5\u0308\u0300"},
    {0x1FE3, u"\u03C5\u0308\u0301"},
    {0x1FE4, u"\u03C1\u0313"},
    {0x1FE6, u"\u03C5\u0342"},
    {0x1FE7, u"\u03C5\u0308\u0342"},
    {0x1FF2, u"\u1F7C\u03B9"},
    {0x1FF3, u"\u03C9\u03B9"},
    {0x1FF4, u"\u03CE\u03B9"},
    {0x1FF6, u"\u03C9\u0342"},
    {0x1FF7, u"\u03C9\u0342\u03B9"},
    {0x1FFC, u"\u03C9\u03B9"},
    {0xFB00, u"ff"},
    {0xFB01, u"fi"},
    {0xFB02, u"fl"},
    {0xFB03, u"ffi"},
    {0xFB04, u"ffl"},
    {0xFB05, u"st"},
    {0xFB06, u"st"},
    {0xFB13, u"\u0574\u0576"},
    {0xFB14, u"\u0574\u0565"},
    {0xFB15, u"\u0574\u056B"},
    {0xFB16, u"\u057E\u0576"},
    {0xFB17, u"\u0574\u056D"},
};

} // namespace

// Works on whole code points, since a surrogate pair looked up by halves would not fold. Text
// without a multi-letter fold goes through the simple folding letter by letter. Nothing is
// normalized: an accented letter and the same letter with a combining accent stay different.
QString full_case_fold(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        // The binary search relies on the table being in ascending order; an entry added out of
        // place could be missed, or hide others.
        const auto hit = std::lower_bound(std::begin(MULTI_FOLDS), std::end(MULTI_FOLDS), c,
                                          [](const MultiFold &f, char32_t v) { return f.from < v; });
        // lower_bound gives the first entry not below the letter, which may belong to another one:
        // "a" (0x61) lands on 0x00DF, so equality has to be checked too.
        if (hit != std::end(MULTI_FOLDS) && hit->from == c) {
            out += QString::fromUtf16(hit->to);
        } else {
            const char32_t folded = QChar::toCaseFolded(c);
            // A code point above 0xFFFF takes two UTF-16 units, which fromUcs4 supplies; a plain
            // QChar could not hold it.
            out += QStringView(QChar::fromUcs4(folded));
        }
    }
    return out;
}

bool same_name_ignoring_case(const QString &a, const QString &b) {
    // Full folding, never the Turkish rules: "I" folds to "i" and the dotless "ı" stays itself, so
    // "KIRMIZI" and "Kırmızı" are two names; "ß" folds to "ss", so "Straße" and "STRASSE" are one.
    return full_case_fold(a) == full_case_fold(b);
}

bool valid_new_local_name(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.endsWith(QLatin1Char('.')) || name.size() > 255)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// Looser than valid_new_local_name: a trailing dot, control characters other than NUL and names of
// more than 255 units pass here.
bool valid_local_rename(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            return false;
    }
    return true;
}

std::optional<QString> safe_local_file_name(const QString &name) {
    return safe_file_name(name);
}

// The reader splits at the first line feed, so the id must not contain one, while the name may.
QByteArray cloud_drag_payload(const QString &object_id, const QString &name) {
    return object_id.toUtf8() + '\n' + name.toUtf8();
}

std::optional<CloudDragData> read_cloud_drag_payload(const QByteArray &payload) {
    const QString text = QString::fromUtf8(payload);
    const int feed = int(text.indexOf(QLatin1Char('\n')));
    if (feed < 0)
        return std::nullopt;
    // Either part can be empty: a payload that starts with a line feed gives an empty id, which
    // the caller has to handle.
    return CloudDragData{text.left(feed), text.mid(feed + 1)};
}

} // namespace vexmira
