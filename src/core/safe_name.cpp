#include "core/safe_name.h"

#include <QStringList>

namespace vexmira {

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
    if (windows_device_name(clean))
        clean.prepend(QLatin1Char('_'));
    return clean;
}

} // namespace vexmira
