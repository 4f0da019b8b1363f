#pragma once

// Reading recordings back with the real ffprobe and ffmpeg, for the recording tests.

#include <QDir>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vexmira::test {

// The first video stream's fields as ffprobe reports them (codec_name, pix_fmt, width, ...), and the
// container's duration as "duration"; empty when ffprobe fails.
inline QMap<QString, QString> probe(const QString &file) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_frames:format=duration", "-of",
                   "default=noprint_wrappers=1", file});
    QMap<QString, QString> fields;
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return fields;
    const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            fields.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return fields;
}

// The first frame of `file`, decoded by ffmpeg to RGB; null on failure.
inline QImage first_frame(const QString &file, const QString &scratch_dir) {
    const QString png = QDir(scratch_dir).filePath(QStringLiteral("first-frame.png"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-y", "-v", "error", "-i", file, "-frames:v", "1", "-pix_fmt", "rgb24", png});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Mean absolute difference per channel between `a` and the same-sized area of `b` at `offset`,
// over the pixels of `a` inside `area` (defaults to all of `a`).
inline double mean_difference(const QImage &a, const QImage &b, QPoint offset = {}, QRect area = {}) {
    if (area.isNull())
        area = a.rect();
    double total = 0;
    qint64 count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint q(x + offset.x(), y + offset.y());
            if (!b.rect().contains(q))
                continue;
            const QRgb p = a.pixel(x, y), r = b.pixel(q);
            total +=
                std::abs(qRed(p) - qRed(r)) + std::abs(qGreen(p) - qGreen(r)) + std::abs(qBlue(p) - qBlue(r));
            count += 3;
        }
    }
    return count ? total / double(count) : 1e9;
}

} // namespace vexmira::test
