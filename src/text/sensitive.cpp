#include "text/sensitive.h"

namespace vexmira {

QList<SensitiveMatch> detect_sensitive(const QString &) {
    return {};
}

QString digits(const QString &value) {
    QString out;
    for (QChar c : value)
        if (c.isDigit())
            out += c;
    return out;
}

bool valid_luhn(const QString &) {
    return false;
}
bool valid_routing_number(const QString &) {
    return false;
}

} // namespace vexmira
