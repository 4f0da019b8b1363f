#pragma once

#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

namespace vexmira {

class ScreenshotEditor;

// The document editors opened from the tray: a blank page of a chosen size or a picture file. Any
// number may be open at once; each lives until it is closed.
class DocumentEditors : public QObject {
    Q_OBJECT
public:
    explicit DocumentEditors(QObject *parent = nullptr);

    // Asks for a width and a height and opens a white page of that size.
    void new_document();
    // Asks for a picture file and opens it.
    void open_file();

signals:
    // A document editor opened (for the import hooks of the windows that feed it).
    void editor_opened(vexmira::ScreenshotEditor *editor);

private:
    void _show(const QPixmap &pixmap, const QString &title);

    // The open document editors.
    QSet<ScreenshotEditor *> editors;
};

} // namespace vexmira
