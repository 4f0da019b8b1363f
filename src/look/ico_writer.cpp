/*
 * Builds an icon file completely in memory before putting it on disk, and can parse such a file
 * again. Writing encodes the pictures first, because each directory entry needs the length and
 * position of its PNG stream. Reading checks the directory against the data and decodes each
 * picture, so one bad entry makes the whole result empty.
 */
#include "look/ico_writer.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

namespace vexmira {

namespace {

void put16(QByteArray &out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QString write_ico(const QString &path, const QList<QImage> &images) {
    QList<QByteArray> pngs;
    for (const QImage &img : images) {
        // The directory stores each side in one byte, with 0 standing for 256, so a larger side
        // has no encoding; a null image is 0 x 0 and stops here too.
        if (img.width() < 1 || img.height() < 1 || img.width() > 256 || img.height() > 256)
            return QStringLiteral("icon pictures must be 1 to 256 pixels wide and high");
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG"))
            return QStringLiteral("could not encode a %1x%2 picture").arg(img.width()).arg(img.height());
        pngs.append(png);
    }

    QByteArray out;
    put16(out, 0);                                   // reserved
    put16(out, 1);                                   // type: icon
    put16(out, static_cast<quint16>(images.size())); // picture count
    // The first picture follows the 6-byte header and one 16-byte entry per picture: with 9
    // pictures it starts at 6 + 16 * 9 = 150.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage &img = images[i];
        out.append(static_cast<char>(img.width() == 256 ? 0 : img.width()));
        out.append(static_cast<char>(img.height() == 256 ? 0 : img.height()));
        out.append('\0'); // no palette
        out.append('\0'); // reserved
        put16(out, 1);    // colour planes
        put16(out, 32);   // bits per pixel
        put32(out, static_cast<quint32>(pngs[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.append(png);

    // QSaveFile replaces the target only in commit(), so a failed write leaves an existing icon as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(out) != out.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

QList<QSize> read_ico_sizes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    if (data.size() < 6 || qFromLittleEndian<quint16>(data.constData() + 2) != 1)
        return {};
    const int count = qFromLittleEndian<quint16>(data.constData() + 4);
    if (data.size() < 6 + 16 * count)
        return {};
    QList<QSize> sizes;
    for (int i = 0; i < count; ++i) {
        const char *e = data.constData() + 6 + 16 * i;
        const quint32 len = qFromLittleEndian<quint32>(e + 8);
        const quint32 off = qFromLittleEndian<quint32>(e + 12);
        // The sum is taken in 64 bits, since two large 32-bit fields could wrap round and pass the
        // check.
        if (qint64(off) + len > data.size())
            return {};
        QImage img = QImage::fromData(data.mid(off, len));
        if (img.isNull())
            return {};
        // The cast keeps a side of 128 or more from reading as negative where char is signed.
        const int w = static_cast<unsigned char>(e[0]) ? static_cast<unsigned char>(e[0]) : 256;
        const int h = static_cast<unsigned char>(e[1]) ? static_cast<unsigned char>(e[1]) : 256;
        if (img.size() != QSize(w, h))
            return {};
        sizes.append(img.size());
    }
    return sizes;
}

} // namespace vexmira
