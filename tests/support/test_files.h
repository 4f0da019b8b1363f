#pragma once

// Files the tests make and read: the program's data folder under the test's home, small pictures, and
// whole files.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

namespace vexmira::test {

// The program's data folder under the home folder each test program gets.
inline QString data_dir() {
    return QDir::home().filePath(QStringLiteral(".local/share/Vexmira"));
}

// A PNG of one colour, `w` × `h`; with an alpha channel when asked.
inline QByteArray png(int w, int h, QColor fill, bool alpha = false) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace vexmira::test
