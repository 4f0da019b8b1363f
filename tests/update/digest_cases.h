#pragma once

// The published digests every check of a package is tried with: where the download is checked as it
// arrives, and where the helper checks its own copy before installing it. Only the right digest, in
// either case, lets the package through.

#include <QString>
#include <QTest>

namespace vexmira::testing {

inline void add_digest_rows() {
    QTest::addColumn<QString>("digest"); // "<right>" stands for the file's digest
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right, lower case") << "<right>" << true;
    QTest::newRow("right, upper case") << "<RIGHT>" << true;
    QTest::newRow("prefix of the right one") << "<right32>" << false;
    QTest::newRow("well formed, last digit differs") << "<right last digit>" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("inner spaces") << "<right spaced>" << false;
    QTest::newRow("one digit more") << "<right>0" << false;
    QTest::newRow("not hex, right length") << "<right not hex>" << false;
    QTest::newRow("another file's") << "<other>" << false;
}

// The row's digest for a file whose digest is `right` (another file's: `other`).
inline QString digest_of_row(QString digest, const QString &right, const QString &other) {
    return digest.replace(QStringLiteral("<right>"), right)
        .replace(QStringLiteral("<RIGHT>"), right.toUpper())
        .replace(QStringLiteral("<right32>"), right.left(32))
        .replace(QStringLiteral("<right spaced>"), right.left(32) + QLatin1Char(' ') + right.mid(32))
        .replace(QStringLiteral("<right not hex>"), right.left(63) + QLatin1Char('g'))
        .replace(QStringLiteral("<right last digit>"),
                 right.left(63) + (right.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0')))
        .replace(QStringLiteral("<other>"), other);
}

} // namespace vexmira::testing
