#include "recording/recording_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtEndian>

namespace vexmira {

namespace {

struct Box {
    QByteArray type;
    qint64 payload = 0; // where the contents start
    qint64 end = 0;     // one past the last byte
};

// Reads the header of the box at `pos`, which must end by `end`; false when it does not fit.
bool read_box(QIODevice &file, qint64 pos, qint64 end, Box &box) {
    if (end - pos < 8 || !file.seek(pos))
        return false;
    const QByteArray head = file.read(8);
    if (head.size() != 8)
        return false;
    quint64 size = qFromBigEndian<quint32>(head.constData());
    qint64 header = 8;
    if (size == 1) { // a 64-bit size follows the type
        const QByteArray large = file.read(8);
        if (large.size() != 8)
            return false;
        size = qFromBigEndian<quint64>(large.constData());
        header = 16;
    } else if (size == 0) { // the box runs to the end of its parent (the file)
        size = quint64(end - pos);
    }
    if (size < quint64(header) || size > quint64(end - pos))
        return false;
    box = {head.mid(4), pos + header, pos + qint64(size)};
    return true;
}

// The boxes that fill [begin, end) exactly, in order; absent when they do not.
std::optional<QList<Box>> read_boxes(QIODevice &file, qint64 begin, qint64 end) {
    QList<Box> boxes;
    for (qint64 pos = begin; pos < end;) {
        Box box;
        if (!read_box(file, pos, end, box))
            return std::nullopt;
        boxes.append(box);
        pos = box.end;
    }
    return boxes;
}

// Whether the trak box `trak` is a video track (its mdia/hdlr handler type is "vide"); absent when
// the track is not well-formed.
std::optional<bool> video_track(QIODevice &file, const Box &trak) {
    const std::optional<QList<Box>> parts = read_boxes(file, trak.payload, trak.end);
    if (!parts)
        return std::nullopt;
    for (const Box &mdia : *parts) {
        if (mdia.type != "mdia")
            continue;
        const std::optional<QList<Box>> media = read_boxes(file, mdia.payload, mdia.end);
        if (!media)
            return std::nullopt;
        for (const Box &hdlr : *media) {
            if (hdlr.type != "hdlr")
                continue;
            // Version and flags, a predefined word, then the handler type.
            if (hdlr.end - hdlr.payload < 12 || !file.seek(hdlr.payload + 8))
                return std::nullopt;
            const QByteArray handler = file.read(4);
            if (handler.size() != 4)
                return std::nullopt;
            return handler == "vide";
        }
    }
    return false;
}

} // namespace

Mp4Video mp4_video(QIODevice &file) {
    const qint64 size = file.size();
    const std::optional<QList<Box>> top = read_boxes(file, 0, size);
    if (!top || top->isEmpty() || top->front().type != "ftyp")
        return Mp4Video::unknown;
    bool media_data = false;
    for (const Box &box : *top)
        if (box.type == "mdat" && box.end > box.payload)
            media_data = true;
    if (!media_data)
        return Mp4Video::absent;
    bool index = false;
    for (const Box &moov : *top) {
        if (moov.type != "moov")
            continue;
        index = true;
        const std::optional<QList<Box>> parts = read_boxes(file, moov.payload, moov.end);
        if (!parts)
            return Mp4Video::unknown;
        for (const Box &trak : *parts) {
            if (trak.type != "trak")
                continue;
            const std::optional<bool> video = video_track(file, trak);
            if (!video)
                return Mp4Video::unknown;
            if (*video)
                return Mp4Video::present;
        }
    }
    // Media data without an index is what an interrupted FFmpeg leaves: perhaps repairable, so not
    // certainly unusable.
    return index ? Mp4Video::absent : Mp4Video::unknown;
}

bool file_without_video(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && mp4_video(file) == Mp4Video::absent;
}

bool holds_recording(const QString &path) {
    const QFileInfo out(path);
    return out.exists() && out.size() > 0 && !file_without_video(path);
}

bool discard_recording(const QString &path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QString free_recording_path(const QString &dir, const QString &stamp) {
    const QDir folder(dir);
    const QString base = QStringLiteral("vexmira_") + stamp;
    QString path = folder.filePath(base + QStringLiteral(".mp4"));
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = folder.filePath(base + QStringLiteral("_%1.mp4").arg(n));
    return path;
}

} // namespace vexmira
