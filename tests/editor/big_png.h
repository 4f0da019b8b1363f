#pragma once

// Writes big PNG pictures of one colour without holding their pixels: the rows are deflated as they
// are made, so an 8000 x 8000 picture of 16-bit channels costs a few hundred kilobytes of file and
// memory.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <vector>
#include <zlib.h>

namespace vexmira::testing {

struct BigPng {
    int width = 0;
    int height = 0;
    bool alpha = false;           // RGBA rather than RGB
    bool pixels = true;           // false: the image data stops after the first row
    quint16 rgb[3] = {0x1234, 0x8000, 0xffff}; // 16-bit channel values
};

inline bool write_big_png(const QString &path, const BigPng &png) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const auto chunk = [&f](const char *type, const QByteArray &data) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), length.data());
        const QByteArray body = QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc.data());
        f.write(length);
        f.write(body);
        f.write(crc);
    };
    f.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(png.width), header.data());
    qToBigEndian<quint32>(quint32(png.height), header.data() + 4);
    header[8] = 16;                    // bits per channel
    header[9] = png.alpha ? 6 : 2;     // RGBA or RGB
    chunk("IHDR", header);
    {
        const int rows = png.pixels ? png.height : 1;
        const int channels = png.alpha ? 4 : 3;
        std::vector<unsigned char> row(std::size_t(1 + png.width * channels * 2), 0); // filter byte 0
        for (int x = 0; x < png.width; ++x) {
            unsigned char *p = &row[std::size_t(1 + x * channels * 2)];
            const quint16 v[4] = {png.rgb[0], png.rgb[1], png.rgb[2], 0xffff};
            for (int c = 0; c < channels; ++c) {
                p[2 * c] = uchar(v[c] >> 8);
                p[2 * c + 1] = uchar(v[c] & 0xff);
            }
        }
        z_stream z{};
        if (deflateInit(&z, 6) != Z_OK)
            return false;
        std::vector<unsigned char> out(1 << 16);
        QByteArray data;
        for (int y = 0; y <= rows; ++y) {
            const bool last = y == rows;
            z.next_in = last ? nullptr : row.data();
            z.avail_in = last ? 0 : uInt(row.size());
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                data.append(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() - z.avail_out));
            } while (z.avail_out == 0);
            if (data.size() > (1 << 20)) {
                chunk("IDAT", data);
                data.clear();
            }
        }
        deflateEnd(&z);
        if (!data.isEmpty())
            chunk("IDAT", data);
    }
    chunk("IEND", {});
    return f.error() == QFile::NoError && f.flush();
}

} // namespace vexmira::testing
