#include "text/sensitive.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <vector>

using namespace vexmira;

namespace {

using Matches = QList<SensitiveMatch>;

// A match whose offsets are found by position of `value` in `text`, counted in code points.
SensitiveMatch at(const QString &kind, const QString &text, const QString &value, qsizetype from = 0) {
    const qsizetype utf16 = text.indexOf(value, from);
    Q_ASSERT(utf16 >= 0);
    const int start = int(text.left(utf16).toUcs4().size());
    return {kind, value, start, start + int(value.toUcs4().size())};
}

QString describe(const Matches &matches) {
    QStringList out;
    for (const SensitiveMatch &m : matches)
        out << QStringLiteral("%1 '%2' [%3,%4)").arg(m.kind, m.value).arg(m.start).arg(m.end);
    return out.join(QStringLiteral("; "));
}

// The text of code points `start` to `end` of a text given as code points.
QString code_points(const QList<uint> &ucs4, int start, int end) {
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()) + start, end - start);
}

const QString PRIVATE_KEY = QStringLiteral("Private key");
const QString AWS = QStringLiteral("AWS access key");
const QString GITHUB = QStringLiteral("GitHub token");
const QString BEARER = QStringLiteral("Bearer token");
const QString API = QStringLiteral("Possible API key / secret");
const QString PASSWORD = QStringLiteral("Password");
const QString ROUTING = QStringLiteral("Bank routing number");
const QString ACCOUNT = QStringLiteral("Bank account number");
const QString CVV = QStringLiteral("CVV");
const QString EXPIRY = QStringLiteral("Expiration date");
const QString DOB = QStringLiteral("Date of birth");
const QString LICENSE = QStringLiteral("Driver license");
const QString PASSPORT = QStringLiteral("Passport number");
const QString SSN = QStringLiteral("SSN");
const QString CARD = QStringLiteral("Credit card number");
const QString EMAIL = QStringLiteral("Email address");
const QString IPV4 = QStringLiteral("IPv4 address");
const QString PHONE = QStringLiteral("Phone number");
const QString UUID = QStringLiteral("UUID");

} // namespace

class SensitiveTest : public QObject {
    Q_OBJECT

private slots:
    void detects_data();
    void detects();
    void validators_data();
    void validators();
    void digits_keeps_every_script();
    void offsets_count_code_points();
    void unpaired_surrogates_do_not_hide_values();
    void random_text_gives_sorted_disjoint_values();
    void same_result_on_several_threads();
};

void SensitiveTest::detects_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Matches>("expected");

    auto row = [](const char *name, const QString &text, const Matches &expected) {
        QTest::newRow(name) << text << expected;
    };
    auto one = [&](const char *name, const QString &text, const QString &kind, const QString &value) {
        row(name, text, {at(kind, text, value)});
    };
    auto none = [&](const char *name, const QString &text) { row(name, text, {}); };

    none("empty", QString());
    none("plain words", QStringLiteral("nothing to see here, move along"));

    // Private key marker lines: the marker only, never the body.
    {
        const QString rsa = QStringLiteral(
            "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7\n-----END RSA PRIVATE KEY-----");
        one("key rsa", rsa, PRIVATE_KEY, QStringLiteral("-----BEGIN RSA PRIVATE KEY-----"));
    }
    one("key generic", QStringLiteral("x -----BEGIN PRIVATE KEY----- y"), PRIVATE_KEY,
        QStringLiteral("-----BEGIN PRIVATE KEY-----"));
    one("key ec lower case", QStringLiteral("-----begin ec private key-----"), PRIVATE_KEY,
        QStringLiteral("-----begin ec private key-----"));
    one("key openssh", QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"), PRIVATE_KEY,
        QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
    none("key public", QStringLiteral("-----BEGIN PUBLIC KEY-----"));
    none("key dsa", QStringLiteral("-----BEGIN DSA PRIVATE KEY-----"));

    // AWS: AKIA or ASIA and exactly 16 upper-case letters or digits.
    one("aws akia", QStringLiteral("id AKIAIOSFODNN7EXAMPLE used"), AWS,
        QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
    one("aws asia", QStringLiteral("ASIAABCDEFGHIJKLMNOP"), AWS, QStringLiteral("ASIAABCDEFGHIJKLMNOP"));
    none("aws 15 characters", QStringLiteral("AKIAIOSFODNN7EXAMP"));
    none("aws 17 characters", QStringLiteral("AKIAIOSFODNN7EXAMPLEX"));
    none("aws lower case", QStringLiteral("akiaiosfodnn7example"));
    none("aws other prefix", QStringLiteral("AKIBIOSFODNN7EXAMPLE"));

    // GitHub: five prefixes, an underscore, 20 to 255 letters or digits.
    for (const char *prefix : {"ghp", "gho", "ghu", "ghs", "ghr"}) {
        const QString token = QString::fromLatin1(prefix) + QStringLiteral("_aB3dE6gH9jK2mN5pQ8sT1v");
        QTest::newRow(qPrintable(QStringLiteral("github %1").arg(QString::fromLatin1(prefix))))
            << QStringLiteral("token ") + token
            << Matches{at(GITHUB, QStringLiteral("token ") + token, token)};
    }
    none("github 19 characters", QStringLiteral("ghp_aB3dE6gH9jK2mN5pQ8s"));
    none("github other prefix", QStringLiteral("ghx_aB3dE6gH9jK2mN5pQ8sT1v"));
    none("github upper-case prefix", QStringLiteral("GHP_aB3dE6gH9jK2mN5pQ8sT1v"));

    // Bearer: the word is part of the value.
    one("bearer", QStringLiteral("Authorization: Bearer abcdefghijklmnop123"), BEARER,
        QStringLiteral("Bearer abcdefghijklmnop123"));
    one("bearer lower case", QStringLiteral("bearer   ABCDEFGHIJKLMNOP"), BEARER,
        QStringLiteral("bearer   ABCDEFGHIJKLMNOP"));
    none("bearer 15 characters", QStringLiteral("Bearer abcdefghijklmno"));

    // API keys and secrets: the whole text from the label.
    one("api key", QStringLiteral("api_key=ABCDEFGHIJKLMNOP"), API,
        QStringLiteral("api_key=ABCDEFGHIJKLMNOP"));
    one("access token quoted", QStringLiteral("ACCESS-TOKEN: \"abcdef123456\""), API,
        QStringLiteral("ACCESS-TOKEN: \"abcdef123456"));
    one("auth token spaced", QStringLiteral("auth token = abcdefghijkl"), API,
        QStringLiteral("auth token = abcdefghijkl"));
    none("api key 11 characters", QStringLiteral("api_key=ABCDEFGHIJK"));
    none("api key without separator", QStringLiteral("api_key ABCDEFGHIJKLMNOP"));

    // Passwords: the rest of the line, after an opening quote.
    one("password two words", QStringLiteral("password: correct horse"), PASSWORD,
        QStringLiteral("correct horse"));
    one("password quoted", QStringLiteral("pwd = 'hunter22'"), PASSWORD, QStringLiteral("hunter22'"));
    one("password next line untouched", QStringLiteral("Passwd:  s3cret  \nnext line"), PASSWORD,
        QStringLiteral("s3cret"));
    none("password without value", QStringLiteral("password:   "));
    // White space after the separator includes line breaks: a value on the next line is the password.
    one("password on next line", QStringLiteral("Password:\n  open sesame \nmore"), PASSWORD,
        QStringLiteral("open sesame"));
    none("password without separator", QStringLiteral("password is hunter2"));

    // Routing numbers: the rest of the line must be exactly 9 digits passing the checksum.
    one("routing valid", QStringLiteral("routing number: 021000021"), ROUTING, QStringLiteral("021000021"));
    one("routing bank label", QStringLiteral("Bank Routing = 011000015"), ROUTING,
        QStringLiteral("011000015"));
    none("routing bad checksum", QStringLiteral("routing number: 021000022"));
    none("routing extra digit", QStringLiteral("routing number: 021000021 5"));

    // Account numbers: 4 to 17 digits.
    one("account 8 digits", QStringLiteral("account: 12345678"), ACCOUNT, QStringLiteral("12345678"));
    one("bank account number", QStringLiteral("Bank Account Number = 1234"), ACCOUNT, QStringLiteral("1234"));
    none("account 3 digits", QStringLiteral("account: 123"));
    none("account 18 digits", QStringLiteral("account: 123456789012345678"));

    // CVV: the rest of the line, digits or not.
    one("cvv", QStringLiteral("CVV: 123"), CVV, QStringLiteral("123"));
    one("security code letters", QStringLiteral("security code = abc"), CVV, QStringLiteral("abc"));
    none("cvv without separator", QStringLiteral("cvv 123"));

    // Expiration dates: month 01-12, a slash or hyphen, 2 to 4 digits.
    one("exp", QStringLiteral("exp: 12/25"), EXPIRY, QStringLiteral("12/25"));
    one("expiry date hyphen", QStringLiteral("Expiry Date = 01-2027"), EXPIRY, QStringLiteral("01-2027"));
    none("exp month 13", QStringLiteral("exp: 13/25"));
    none("exp month without zero", QStringLiteral("exp: 1/25"));

    // Dates of birth.
    one("dob", QStringLiteral("DOB: 1/2/1990"), DOB, QStringLiteral("1/2/1990"));
    one("date of birth", QStringLiteral("date of birth = 12-31-85"), DOB, QStringLiteral("12-31-85"));
    none("dob month 13", QStringLiteral("DOB: 13/2/1990"));
    none("dob day 32", QStringLiteral("DOB: 1/32/1990"));

    // Driver licenses: 6 to 25 characters, the first not a hyphen.
    one("dl", QStringLiteral("DL: D1234567"), LICENSE, QStringLiteral("D1234567"));
    one("drivers license", QStringLiteral("driver's license: ab-12345"), LICENSE, QStringLiteral("ab-12345"));
    none("dl 5 characters", QStringLiteral("DL: D1234"));

    // Passports: 6 to 12 letters or digits.
    one("passport", QStringLiteral("Passport Number: X1234567"), PASSPORT, QStringLiteral("X1234567"));
    none("passport 5 characters", QStringLiteral("passport: X1234"));
    none("passport 13 characters", QStringLiteral("passport: X123456789012"));

    // SSN, never a phone number.
    one("ssn", QStringLiteral("ssn 123-45-6789."), SSN, QStringLiteral("123-45-6789"));
    none("ssn digit before", QStringLiteral("1123-45-6789"));
    none("ssn digit after", QStringLiteral("123-45-67891"));

    // Card numbers pass the Luhn rule.
    one("card spaced", QStringLiteral("card 4111 1111 1111 1111 ok"), CARD,
        QStringLiteral("4111 1111 1111 1111"));
    one("card hyphens", QStringLiteral("5500-0000-0000-0004"), CARD, QStringLiteral("5500-0000-0000-0004"));
    one("card 19 digits", QStringLiteral("6011000990139424009"), CARD, QStringLiteral("6011000990139424009"));
    none("card last digit changed", QStringLiteral("card 4111 1111 1111 1112 ok"));
    none("card two separators", QStringLiteral("4111  1111  1111  1111"));

    // E-mail addresses.
    one("email", QStringLiteral("mail John.Doe+x@mail.example.com now"), EMAIL,
        QStringLiteral("John.Doe+x@mail.example.com"));
    none("email without dot", QStringLiteral("root@localhost"));
    none("email one-letter top level", QStringLiteral("a@b.c"));

    // IPv4: every part at most 255, and no shorter match when one is not.
    one("ipv4", QStringLiteral("host 192.168.1.255 up"), IPV4, QStringLiteral("192.168.1.255"));
    none("ipv4 256", QStringLiteral("host 192.168.1.256 up"));

    // Phone numbers.
    one("phone parentheses", QStringLiteral("call (555) 123-4567 today"), PHONE,
        QStringLiteral("(555) 123-4567"));
    one("phone dots", QStringLiteral("555.123.4567"), PHONE, QStringLiteral("555.123.4567"));
    one("phone plus one", QStringLiteral("+1 555 123 4567"), PHONE, QStringLiteral("+1 555 123 4567"));
    none("phone 9 digits", QStringLiteral("555-123-456"));

    // UUIDs of versions 1 to 5 with the standard variant.
    one("uuid", QStringLiteral("id 123E4567-e89b-12d3-a456-426614174000"), UUID,
        QStringLiteral("123E4567-e89b-12d3-a456-426614174000"));
    none("uuid version 0", QStringLiteral("123e4567-e89b-02d3-a456-426614174000"));
    none("uuid variant c", QStringLiteral("123e4567-e89b-12d3-c456-426614174000"));

    // Overlaps: the higher priority wins wherever it lies, the output is in text order.
    {
        // The secret stops at the at sign; the e-mail overlapping it is dropped.
        const QString text = QStringLiteral("secret: abcdefghijkl@example.com");
        row("secret label beats the e-mail inside it", text,
            {at(API, text, QStringLiteral("secret: abcdefghijkl"))});
    }
    {
        const QString text = QStringLiteral("password: joe@example.com");
        row("password beats e-mail", text, {at(PASSWORD, text, QStringLiteral("joe@example.com"))});
    }
    {
        const QString text = QStringLiteral("joe@example.com then AKIAIOSFODNN7EXAMPLE then 10.0.0.1");
        row("text order", text,
            {at(EMAIL, text, QStringLiteral("joe@example.com")),
             at(AWS, text, QStringLiteral("AKIAIOSFODNN7EXAMPLE")),
             at(IPV4, text, QStringLiteral("10.0.0.1"))});
    }
    {
        // The card number's candidate is accepted before the shorter phone number inside it.
        const QString text = QStringLiteral("4111111111111111");
        row("card beats phone inside it", text, {at(CARD, text, text)});
    }
    {
        const QString text = QStringLiteral("cvv: 123 or call 555-123-4567");
        row("cvv takes the rest of its line", text,
            {at(CVV, text, QStringLiteral("123 or call 555-123-4567"))});
    }
    {
        // Touching values do not overlap.
        const QString text = QStringLiteral("a@example.com\n10.0.0.1");
        row("touching values both kept", text,
            {at(EMAIL, text, QStringLiteral("a@example.com")), at(IPV4, text, QStringLiteral("10.0.0.1"))});
    }
}

void SensitiveTest::detects() {
    QFETCH(QString, text);
    QFETCH(Matches, expected);
    const Matches found = detect_sensitive(text);
    QVERIFY2(found == expected,
             qPrintable(QStringLiteral("got: %1\nwant: %2").arg(describe(found), describe(expected))));

    // The same after a line with a character beyond ASCII (and one beyond U+FFFF): offsets move by 3.
    Matches shifted = expected;
    for (SensitiveMatch &m : shifted) {
        m.start += 3;
        m.end += 3;
    }
    const Matches found_after = detect_sensitive(QStringLiteral("é😀\n") + text);
    QVERIFY2(found_after == shifted,
             qPrintable(QStringLiteral("got: %1\nwant: %2").arg(describe(found_after), describe(shifted))));
}

void SensitiveTest::validators_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("luhn");
    QTest::addColumn<bool>("routing");

    QTest::newRow("visa") << QStringLiteral("4111 1111 1111 1111") << true << false;
    QTest::newRow("visa changed") << QStringLiteral("4111-1111-1111-1112") << false << false;
    QTest::newRow("12 digits") << QStringLiteral("000000000000") << false << false;
    QTest::newRow("13 zeros") << QStringLiteral("0000000000000") << true << false;
    QTest::newRow("19 zeros") << QStringLiteral("0000000000000000000") << true << false;
    QTest::newRow("20 zeros") << QStringLiteral("00000000000000000000") << false << false;
    QTest::newRow("doubled digit over 9") << QStringLiteral("5500000000000004") << true << false;
    QTest::newRow("routing") << QStringLiteral("021000021") << false << true;
    QTest::newRow("routing in text") << QStringLiteral("no. 021-000-021") << false << true;
    QTest::newRow("routing bad") << QStringLiteral("021000022") << false << false;
    QTest::newRow("routing 10 digits") << QStringLiteral("0210000210") << false << false;
    QTest::newRow("routing 8 digits") << QStringLiteral("02100002") << false << false;
    // Digits of other scripts count with their own values.
    QTest::newRow("routing arabic-indic") << QStringLiteral("٠٢١٠٠٠٠٢١") << false << true;
    QTest::newRow("visa fullwidth") << QStringLiteral("４１１１１１１１１１１１１１１１") << true << false;
    // Mathematical bold digits lie beyond U+FFFF.
    QTest::newRow("routing beyond bmp")
        << QString::fromUcs4(
               U"\U0001D7CE\U0001D7D0\U0001D7CF\U0001D7CE\U0001D7CE\U0001D7CE\U0001D7CE\U0001D7D0\U0001D7CF")
        << false << true;
}

void SensitiveTest::validators() {
    QFETCH(QString, value);
    QFETCH(bool, luhn);
    QFETCH(bool, routing);
    QCOMPARE(valid_luhn(value), luhn);
    QCOMPARE(valid_routing_number(value), routing);
}

void SensitiveTest::digits_keeps_every_script() {
    QCOMPARE(digits(QStringLiteral("(555) 123-4567")), QStringLiteral("5551234567"));
    QCOMPARE(digits(QStringLiteral("a١b٢")), QStringLiteral("١٢"));
    QCOMPARE(digits(QString::fromUcs4(U"x\U0001D7CF½")), QString::fromUcs4(U"\U0001D7CF"));
    QCOMPARE(digits(QString()), QString());
}

void SensitiveTest::offsets_count_code_points() {
    const QString text = QStringLiteral("😀 123-45-6789 and 𝄞 password: ab😀cd");
    const Matches found = detect_sensitive(text);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].kind, SSN);
    QCOMPARE(found[0].start, 2);
    QCOMPARE(found[0].end, 13);
    QCOMPARE(found[1].kind, PASSWORD);
    QCOMPARE(found[1].value, QStringLiteral("ab😀cd"));
    QCOMPARE(found[1].start, 30);
    QCOMPARE(found[1].end, 35);
    const QList<uint> ucs4 = text.toUcs4();
    for (const SensitiveMatch &m : found)
        QCOMPARE(code_points(ucs4, m.start, m.end), m.value);
}

void SensitiveTest::unpaired_surrogates_do_not_hide_values() {
    // A lone half of a surrogate pair counts as one character, as in the text given.
    QString text = QStringLiteral("x 123-45-6789 y");
    text.insert(0, QChar(0xD83D));
    const Matches found = detect_sensitive(text);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].start, 3);
    QCOMPARE(found[0].value, QStringLiteral("123-45-6789"));

    QString tail = QStringLiteral("password: ab");
    tail.append(QChar(0xDC00));
    const Matches in_value = detect_sensitive(tail);
    QCOMPARE(in_value.size(), 1);
    QCOMPARE(in_value[0].value, QStringLiteral("ab") + QChar(0xDC00));
}

void SensitiveTest::random_text_gives_sorted_disjoint_values() {
    // Pieces that form values, near-values and separators, shuffled into a long text.
    const QStringList pieces = {
        QStringLiteral("password: "),
        QStringLiteral("secret="),
        QStringLiteral("api key: "),
        QStringLiteral("routing: "),
        QStringLiteral("account: "),
        QStringLiteral("cvv: "),
        QStringLiteral("exp: "),
        QStringLiteral("dob: "),
        QStringLiteral("DL: "),
        QStringLiteral("passport: "),
        QStringLiteral("Bearer "),
        QStringLiteral("AKIA"),
        QStringLiteral("ghp_"),
        QStringLiteral("-----BEGIN PRIVATE KEY-----"),
        QStringLiteral("@"),
        QStringLiteral("."),
        QStringLiteral("-"),
        QStringLiteral(" "),
        QStringLiteral("\n"),
        QStringLiteral("\r\n"),
        QStringLiteral("/"),
        QStringLiteral("("),
        QStringLiteral(")"),
        QStringLiteral("+1"),
        QStringLiteral("'"),
        QStringLiteral("\""),
        QStringLiteral("😀"),
        QStringLiteral("١٢٣"),
        QStringLiteral("é"),
        QStringLiteral("example.com"),
        QStringLiteral("4111111111111111"),
        QStringLiteral("021000021"),
        QStringLiteral("192.168.0.1"),
        QStringLiteral("123e4567-e89b-12d3-a456-426614174000"),
        QStringLiteral("ABCDEFGHIJKLMNOP"),
        QStringLiteral("0"),
        QStringLiteral("12"),
        QStringLiteral("345"),
        QStringLiteral("6789"),
        QStringLiteral("joe"),
        QString(QChar(0xD800)),
    };
    QRandomGenerator random(20261215);
    QString text;
    while (text.size() < 300000)
        text += pieces[random.bounded(int(pieces.size()))];

    const Matches found = detect_sensitive(text);
    QVERIFY(found.size() > 1000);
    const QList<uint> ucs4 = text.toUcs4();
    for (qsizetype i = 0; i < found.size(); ++i) {
        const SensitiveMatch &m = found[i];
        QVERIFY(m.start < m.end);
        QVERIFY(m.end <= ucs4.size());
        QVERIFY(!m.kind.isEmpty());
        if (i > 0)
            QVERIFY2(found[i - 1].end <= m.start, qPrintable(describe({found[i - 1], m})));
    }
    // Values are the text at their offsets (the unpaired surrogates aside, which toUcs4 replaces).
    int checked = 0;
    for (const SensitiveMatch &m : found) {
        if (m.value.contains(QChar(0xD800)))
            continue;
        QCOMPARE(code_points(ucs4, m.start, m.end), m.value);
        ++checked;
    }
    QVERIFY(checked > 1000);
}

void SensitiveTest::same_result_on_several_threads() {
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("mail joe%1@example.com, card 4111 1111 1111 1111, ip 10.0.%2.1\n")
                    .arg(i)
                    .arg(i % 256);
    const Matches expected = detect_sensitive(text);
    std::vector<Matches> results(4);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(QThread::create([&, i] { results[i] = detect_sensitive(text); }));
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    for (const Matches &result : results)
        QVERIFY(result == expected);
    QCOMPARE(expected.size(), 600);
}

QTEST_GUILESS_MAIN(SensitiveTest)
#include "sensitive_test.moc"
