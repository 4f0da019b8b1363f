#include "cloud/cloud_names.h"

#include "core/rounding.h"
#include "core/safe_name.h"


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

std::optional<QString> safe_local_file_name(const QString &name) {
    return safe_file_name(name);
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
