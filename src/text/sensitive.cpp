/*
 * Searches text for secrets, card and bank data and contact details with a fixed table of regular
 * expressions. Each match must pass the check named in its row to become a candidate. Candidates
 * are then sorted by priority and accepted one by one as long as they overlap nothing accepted
 * before. Matching works on UTF-16 indexes while results are reported in code points, so offsets
 * are converted when a candidate is made.
 */
#include "text/sensitive.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <vector>

namespace vexmira {

namespace {

// The check a value must pass after its expression has matched, for shapes that ordinary numbers
// share. None accepts the match as it is.
enum class Validator { None, Luhn, RoutingNumber, Octets };

struct Pattern {
    QString kind;
    QRegularExpression expression;
    // Capture group that holds the reported value: 0 takes the whole match, including any label
    // the expression contains, while 1 leaves out a label such as "password:".
    int group;
    Validator validator;
    int priority;
};

// A lower number wins overlaps.
int priority_of(const QString &kind) {
    static const QList<std::pair<QString, int>> PRIORITY_ORDER = {
        {QStringLiteral("Private key"), 0},
        {QStringLiteral("AWS access key"), 1},
        {QStringLiteral("GitHub token"), 2},
        {QStringLiteral("Bearer token"), 3},
        {QStringLiteral("Possible API key / secret"), 4},
        {QStringLiteral("Password"), 5},
        {QStringLiteral("Bank routing number"), 6},
        {QStringLiteral("Bank account number"), 7},
        {QStringLiteral("CVV"), 8},
        {QStringLiteral("Expiration date"), 9},
        {QStringLiteral("Date of birth"), 10},
        {QStringLiteral("Driver license"), 11},
        {QStringLiteral("Passport number"), 12},
        {QStringLiteral("SSN"), 13},
        {QStringLiteral("Credit card number"), 14},
        {QStringLiteral("Email address"), 20},
        {QStringLiteral("IPv4 address"), 21},
        {QStringLiteral("Phone number"), 22},
        {QStringLiteral("UUID"), 23},
    };
    for (const auto &[name, priority] : PRIORITY_ORDER)
        if (name == kind)
            return priority;
    // A kind without an entry above loses every overlap with a listed one. The lookup compares the
    // text of the name, so a row's kind must be spelled here exactly as in the table of
    // expressions.
    return 100;
}

// The table, in the order its rows are searched. Prepared once, on first use, and only read afterwards
// (matching with a const QRegularExpression is safe from several threads).
//
// Digits, white space and word characters are those of Unicode text. For a text made of ASCII characters
// only, the same expressions without Unicode properties match exactly the same (every ASCII character
// has the same class either way) and run about twice as fast, so each row is prepared in both forms.
struct Table {
    std::vector<Pattern> unicode;
    std::vector<Pattern> ascii;
};

const Table &patterns() {
    static const Table PATTERNS = [] {
        struct Row {
            const char *kind;
            const char *expression;
            int group;
            bool case_insensitive;
            Validator validator;
        };
        // The group a row names has to take part in every match and be non-empty, because
        // detect_sensitive cuts the value at its offsets and later relies on spans that are not
        // empty. Row order only settles ties that the sort by priority, start and length leaves
        // open.
        const Row rows[] = {
            {"Private key", R"(-----BEGIN (?:RSA |EC |OPENSSH )?PRIVATE KEY-----)", 0, true, Validator::None},
            {"AWS access key", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", 0, false, Validator::None},
            {"GitHub token", R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,255}\b)", 0, false, Validator::None},
            {"Bearer token", R"(\bBearer\s+[A-Za-z0-9._~+/=-]{16,}\b)", 0, true, Validator::None},
            {"Possible API key / secret",
             R"(\b(?:api\s*(?:[_-]\s*)?key|secret|access\s*(?:[_-]\s*)?token|auth\s*(?:[_-]\s*)?token)\s*[:=]\s*["']?([A-Za-z0-9._~+/=-]{12,}))",
             0, true, Validator::None},
            {"Password", R"(\b(?:password|passwd|pwd)\s*[:=]\s*["']?([^\r\n]*\S))", 1, true, Validator::None},
            {"Bank routing number", R"(\b(?:bank\s+)?routing(?:\s+number)?\s*[:=]\s*([^\r\n]*\S))", 1, true,
             Validator::RoutingNumber},
            {"Bank account number", R"(\b(?:bank\s+)?account(?:\s+number)?\s*[:=]\s*(\d{4,17})\b)", 1, true,
             Validator::None},
            {"CVV", R"(\b(?:cvv|cvc|security\s+code)\s*[:=]\s*([^\r\n]*\S))", 1, true, Validator::None},
            {"Expiration date",
             R"(\b(?:expiration|expiry|expires?|exp)(?:\s+date)?\s*[:=]\s*((?:0[1-9]|1[0-2])[/\-]\d{2,4})\b)",
             1, true, Validator::None},
            {"Date of birth",
             R"(\b(?:date\s+of\s+birth|dob|birth\s+date)\s*[:=]\s*((?:0?[1-9]|1[0-2])[/\-](?:0?[1-9]|[12]\d|3[01])[/\-](?:19|20)?\d{2})\b)",
             1, true, Validator::None},
            {"Driver license",
             R"(\b(?:driver'?s?\s+license|driver\s+licence|dl)\s*[:=]\s*([A-Z0-9][A-Z0-9\-]{5,24})\b)", 1,
             true, Validator::None},
            {"Passport number", R"(\bpassport(?:\s+number)?\s*[:=]\s*([A-Z0-9]{6,12})\b)", 1, true,
             Validator::None},
            {"SSN", R"((?<!\d)\d{3}-\d{2}-\d{4}(?!\d))", 0, false, Validator::None},
            {"Credit card number", R"((?<!\d)(?:\d[ -]?){12,18}\d(?!\d))", 0, false, Validator::Luhn},
            {"Email address", R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", 0, true,
             Validator::None},
            {"IPv4 address", R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", 0, false, Validator::Octets},
            {"Phone number", R"((?<!\d)(?:\+?1[\s.-]?)?(?:\(?\d{3}\)?[\s.-]?)\d{3}[\s.-]?\d{4}(?!\d))", 0,
             false, Validator::None},
            {"UUID", R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\b)", 0,
             true, Validator::None},
        };
        Table table;
        for (const Row &row : rows) {
            const QString kind = QString::fromLatin1(row.kind);
            const QString source = QString::fromLatin1(row.expression);
            QRegularExpression::PatternOptions options;
            if (row.case_insensitive)
                options |= QRegularExpression::CaseInsensitiveOption;
            QRegularExpression unicode(source, options | QRegularExpression::UseUnicodePropertiesOption);
            QRegularExpression ascii(source, options);
            Q_ASSERT(unicode.isValid() && ascii.isValid());
            // Compiles both forms now, so that the cost falls on building the table and not on the
            // first match.
            unicode.optimize();
            ascii.optimize();
            table.unicode.push_back({kind, unicode, row.group, row.validator, priority_of(kind)});
            table.ascii.push_back({kind, ascii, row.group, row.validator, priority_of(kind)});
        }
        return table;
    }();
    return PATTERNS;
}

// Every part of a dotted IPv4 value is at most 255.
bool valid_octets(const QString &value) {
    for (const QString &part : value.split(QLatin1Char('.'))) {
        const QString part_digits = digits(part);
        int number = 0;
        for (char32_t c : part_digits.toUcs4())
            number = number * 10 + QChar::digitValue(c);
        if (number > 255)
            return false;
    }
    return true;
}

bool validate(Validator validator, const QString &value) {
    switch (validator) {
    case Validator::None:
        return true;
    case Validator::Luhn:
        return valid_luhn(value);
    case Validator::RoutingNumber:
        return valid_routing_number(value);
    case Validator::Octets:
        return valid_octets(value);
    }
    return true;
}

// The decimal values of the digits of `value`, left to right.
std::vector<int> digit_values(const QString &value) {
    std::vector<int> out;
    // Goes through code points and not QChars, because some scripts have their decimal digits
    // outside the 16-bit range, where one digit takes two surrogates.
    for (char32_t c : value.toUcs4())
        if (QChar::isDigit(c))
            out.push_back(QChar::digitValue(c));
    return out;
}

struct Candidate {
    SensitiveMatch match;
    int priority;
};

// Converts UTF-16 offsets of one text into code-point offsets.
class CodePointOffsets {
public:
    explicit CodePointOffsets(const QString &text) {
        bool surrogates = false;
        for (QChar c : text)
            if (c.isSurrogate()) {
                surrogates = true;
                break;
            }
        // Without surrogates both kinds of offset are equal, so the table stays empty and
        // operator() returns its argument.
        if (!surrogates)
            return;
        // counts_before[i] is the number of code points that start before UTF-16 index i.
        counts_before.resize(text.size() + 1);
        int count = 0;
        // For "a", one character stored as a surrogate pair, and "b", the table becomes 0, 1, 2,
        // 2, 3: the "b" at UTF-16 index 3 has code-point offset 2.
        for (qsizetype i = 0; i < text.size(); ++i) {
            counts_before[i] = count;
            const bool second_half = text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate();
            if (!second_half)
                ++count;
        }
        // The extra entry is needed for a match that reaches the end of the text, whose exclusive
        // end equals text.size().
        counts_before[text.size()] = count;
    }

    int operator()(qsizetype utf16) const { return counts_before.empty() ? int(utf16) : counts_before[utf16]; }

private:
    std::vector<int> counts_before;
};

// The text with every unpaired surrogate replaced by U+FFFD. The regular-expression engine refuses a
// subject that is not valid UTF-16; the replacement keeps every offset where it was.
QString with_paired_surrogates(const QString &text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        // A proper pair is stepped over as a unit; otherwise its second half would be taken for an
        // unpaired surrogate and replaced.
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace

// The digits kept stay in their own script, so a caller that needs numbers has to convert them
// with QChar::digitValue, as valid_octets does.
QString digits(const QString &value) {
    QString out;
    for (char32_t c : value.toUcs4())
        if (QChar::isDigit(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

bool valid_luhn(const QString &value) {
    const std::vector<int> d = digit_values(value);
    // Spaces and dashes are dropped before counting, so "4111 1111 1111 1111" counts as 16 digits.
    // Its eight undoubled ones give 8, seven doubled ones give 14 and the doubled 4 gives 8; the
    // sum of 30 passes.
    if (d.size() < 13 || d.size() > 19)
        return false;
    int sum = 0;
    bool doubled = false;
    // Runs from the right because doubling starts at the digit next to the last one, whatever the
    // length of the number.
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        int digit = *it;
        if (doubled) {
            digit *= 2;
            // Subtracting 9 equals adding the two digits of the product: 7 doubled is 14, which
            // counts as 5.
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool valid_routing_number(const QString &value) {
    const std::vector<int> d = digit_values(value);
    if (d.size() != 9)
        return false;
    // For 123456780 the sum is 3 * 12 + 7 * 15 + 9 = 150, which passes. The size check above must
    // come first, as the indexes assume nine digits.
    const int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5] + d[8]);
    return sum % 10 == 0;
}

QList<SensitiveMatch> detect_sensitive(const QString &text) {
    if (text.isEmpty())
        return {};
    const QString subject = with_paired_surrogates(text);
    const CodePointOffsets to_code_points(subject);

    std::vector<Candidate> candidates;
    const bool ascii =
        std::all_of(subject.cbegin(), subject.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const Table &table = patterns();
    // The patterns run independently over the whole text, so one stretch can give several
    // candidates; overlaps are settled further down.
    for (const Pattern &pattern : ascii ? table.ascii : table.unicode) {
        QRegularExpressionMatchIterator it = pattern.expression.globalMatch(subject);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const qsizetype begin = m.capturedStart(pattern.group);
            const qsizetype end = m.capturedEnd(pattern.group);
            // Cut from `text` and not from `subject`, so that the value keeps its original
            // characters. The offsets fit both, as each replacement is one unit for one unit.
            const QString value = text.mid(begin, end - begin);
            if (!validate(pattern.validator, value))
                continue;
            candidates.push_back(
                {{pattern.kind, value, to_code_points(begin), to_code_points(end)}, pattern.priority});
        }
    }

    // The order decides who wins an overlap: priority first, then the earlier start, then the
    // longer span. "password: 123-45-6789" gives a Password and an SSN candidate, both at 10 to
    // 21; Password has priority 5 against 13, so it is accepted and the SSN is dropped.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        if (a.match.start != b.match.start)
            return a.match.start < b.match.start;
        return a.match.end - a.match.start > b.match.end - b.match.start;
    });

    // Accepted spans by start; they never overlap, so the one starting last before a candidate's end is
    // the only one that can overlap it.
    std::map<int, const Candidate *> accepted;
    // The map points into `candidates`, so that vector must not grow or be reordered from here on.
    for (const Candidate &candidate : candidates) {
        const SensitiveMatch &m = candidate.match;
        // Finds the first accepted span that starts at or after this end, which makes its
        // predecessor the one to test. With 0 to 5 and 10 to 21 accepted, a candidate at 5 to 10
        // only touches its neighbours and is accepted, while 4 to 12 is refused because of the
        // second span.
        auto after = accepted.lower_bound(m.end);
        if (after != accepted.begin()) {
            const SensitiveMatch &before = std::prev(after)->second->match;
            if (before.end > m.start && m.end > before.start)
                continue;
        }
        accepted.emplace(m.start, &candidate);
    }

    QList<SensitiveMatch> result;
    result.reserve(qsizetype(accepted.size()));
    for (const auto &entry : accepted)
        result.append(entry.second->match);
    // Spans are disjoint and non-empty, so ordering by start also orders by end.
    return result;
}

} // namespace vexmira
