#pragma once

#include <QList>
#include <QRect>

namespace vexmira {

struct OCRWord;

// The redaction boxes for recognised words: each sensitive value found on a recognised line gives the
// union of the boxes of the words it touches, padded by 4 px (never starting left of or above 0).
QList<QRect> redaction_rects(const QList<OCRWord> &words);

} // namespace vexmira
