#pragma once

#include <QList>
#include <QRect>

namespace vexmira {

struct OCRWord;

// The padding round each redaction box, in image pixels.
constexpr int REDACTION_PADDING = 4;

// The redaction boxes for recognised words: each sensitive value found on a recognised line gives the
// union of the boxes of the words it touches, padded by REDACTION_PADDING (never starting left of or
// above 0). Lines come in the order in which their first word stands in the list.
QList<QRect> redaction_rects(const QList<OCRWord> &words);

} // namespace vexmira
