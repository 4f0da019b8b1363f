#pragma once

// Small helpers the editor's test programs share: pictures of one colour, finding a button, naming a tool.

#include "editor/tools.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vexmira {

// A tool by its word in the messages of a failed comparison.
inline char *toString(Tool tool) {
    return qstrdup(tool_info(tool).key);
}

} // namespace vexmira

namespace vexmira::testing {

// A picture of one colour; a screenshot's format unless another is asked for.
inline QImage filled(int width, int height, const QColor &color,
                     QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

inline QImage white_image(int width, int height) {
    return filled(width, height, Qt::white);
}

// The window's push button with this text, or null when it has none.
inline QPushButton *button(QWidget *window, const QString &text) {
    for (QPushButton *b : window->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace vexmira::testing
