#include "cloud/cloud_names.h"

#include "core/rounding.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vexmira {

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
    if (value.is_number_integer())
        return human_bytes(value.is_number_unsigned()
                               ? qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX))
                               : value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d <= 0)
            return human_bytes(qint64(0));
        return human_bytes(d >= 9.2e18 ? INT64_MAX : qint64(d));
    }
    return human_bytes(qint64(0));
}

QString cloud_display_name(const Json &record) {
    const QString name = json_text(record, "original_filename");
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

QString cloud_upload_time(const Json &record) {
    return json_text(record, "created_at").left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

namespace {
double percent_of(const Json &percent_used) {
    if (!percent_used.is_number())
        return 0.0;
    const double p = percent_used.get<double>();
    return std::isfinite(p) ? p : 0.0;
}
} // namespace

int storage_bar_value(const Json &percent_used) {
    return round_even(std::clamp(percent_of(percent_used) * 100.0, 0.0, 10000.0));
}

QString storage_bar_text(const Json &percent_used) {
    return QStringLiteral("%1% used").arg(percent_of(percent_used), 0, 'f', 1);
}

QString name_extension(const QString &name) {
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (dot <= 0)
        return QString();
    return name.mid(dot).toLower();
}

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

bool same_name_ignoring_case(const QString &a, const QString &b) {
    // Full folding: lower case first ("ẞ" to "ß"), then the upper case expands what folds to several
    // letters ("ß" to "SS", "ﬁ" to "FI"), and the lower case again meets on one form.
    const auto fold = [](const QString &s) { return s.toLower().toUpper().toLower(); };
    return fold(a) == fold(b);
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

bool valid_local_rename(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            return false;
    }
    return true;
}

namespace {

// Whether Windows takes a file name for a device: the part before the first dot, without the blanks
// that end it, is one of the reserved names, in any letter case.
bool windows_device_name(const QString &name) {
    QString base = name.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() != 4 || (!base.startsWith(QLatin1String("COM")) && !base.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = base.at(3);
    // 1 to 9, and the superscript ¹ ² ³ that Windows also reserves.
    return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0xb9) ||
           digit == QChar(0xb2) || digit == QChar(0xb3);
}

} // namespace

std::optional<QString> safe_local_file_name(const QString &name) {
    const int cut = int(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))));
    QString last = name.mid(cut + 1);
    if (last.size() >= 2 && last.at(1) == QLatin1Char(':') && last.at(0).isLetter() && last.at(0).unicode() < 128)
        last = last.mid(2);
    QString clean;
    clean.reserve(last.size());
    for (const QChar c : last) {
        if (c.unicode() >= 32 && c.unicode() != 127)
            clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return std::nullopt;
    // A colon would name a hidden stream of another file on a Windows disk.
    clean.replace(QLatin1Char(':'), QLatin1Char('_'));
    if (windows_device_name(clean))
        clean.prepend(QLatin1Char('_'));
    return clean;
}

QByteArray cloud_drag_payload(const QString &object_id, const QString &name) {
    return object_id.toUtf8() + '\n' + name.toUtf8();
}

std::optional<CloudDragData> read_cloud_drag_payload(const QByteArray &payload) {
    const QString text = QString::fromUtf8(payload);
    const int feed = int(text.indexOf(QLatin1Char('\n')));
    if (feed < 0)
        return std::nullopt;
    return CloudDragData{text.left(feed), text.mid(feed + 1)};
}

} // namespace vexmira
