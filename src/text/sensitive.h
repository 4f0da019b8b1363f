#pragma once

#include <QList>
#include <QString>

namespace vexmira {

// One sensitive value found in a text. Offsets count code points of the text given to
// detect_sensitive; `end` is exclusive.
struct SensitiveMatch {
    QString kind;
    QString value;
    int start = 0;
    int end = 0;

    friend bool operator==(const SensitiveMatch &, const SensitiveMatch &) = default;
};

// The sensitive values of `text`: secrets and credentials, bank and card data, identity numbers and
// contact details. Non-overlapping, ordered by start and then end. Pure and thread-safe.
QList<SensitiveMatch> detect_sensitive(const QString &text);

// `value` with every character that is not a decimal digit removed (any script's digits count).
QString digits(const QString &value);

// The card-number checksum: 13 to 19 digits whose Luhn sum is divisible by 10.
bool valid_luhn(const QString &value);

// The bank routing transit number checksum: exactly 9 digits with the weighted sum 3-7-1 divisible by 10.
bool valid_routing_number(const QString &value);

} // namespace vexmira
