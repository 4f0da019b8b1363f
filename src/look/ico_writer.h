#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace vexmira {

// Writes a multi-size Windows icon file: a header, one directory entry per picture, then each
// picture as a PNG stream (the format Windows Vista and later read for every size).
// Returns an empty string on success, else a message naming the failure.
QString write_ico(const QString &path, const QList<QImage> &images);

// Reads back the sizes of the pictures in an icon file (for checks); empty when the file is not one.
QList<QSize> read_ico_sizes(const QString &path);

} // namespace vexmira
