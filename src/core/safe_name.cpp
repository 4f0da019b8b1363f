#include "core/safe_name.h"

#include <QStringList>

namespace vexmira {

namespace {

// "CON", "PRN", "AUX", "NUL", "COM1"…"COM9", "LPT1"…"LPT9", in any case, alone or before an extension.
bool is_device_name(const QString &name) {
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (plain.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

} // namespace

std::optional<QString> safe_file_name(const QString &name) {
    const int cut = int(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))));
    QString last = name.mid(cut + 1);
    if (last.size() >= 2 && last.at(1) == QLatin1Char(':') && last.at(0).isLetter() && last.at(0).unicode() < 128)
        last = last.mid(2);
    QString clean;
    clean.reserve(last.size());
    for (const QChar c : last) {
        if (c.unicode() >= 32 && c.unicode() != 127)
            clean.append(c == QLatin1Char(':') ? QLatin1Char('_') : c);
    }
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return std::nullopt;
    if (is_device_name(clean))
        clean.prepend(QLatin1Char('_'));
    return clean;
}

} // namespace vexmira
