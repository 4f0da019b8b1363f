/*
 * Formats local time without colons; calls within the same second return equal text.
 */
#include "app/stamp.h"

#include <QDateTime>

namespace vexmira {

QString stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

} // namespace vexmira
