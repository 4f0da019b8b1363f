/*
 * Opens editor windows for pictures that do not come from a screenshot. Both public methods ask
 * the user for input, return without a trace when a dialog is cancelled, and pass a finished
 * pixmap and title to _show(). That method creates the window, which deletes itself on closing,
 * and keeps it in `editors` for just as long.
 */
#include "app/document_editors.h"

#include "editor/screenshot_editor.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QInputDialog>
#include <QMessageBox>

namespace vexmira {

DocumentEditors::DocumentEditors(QObject *parent) : QObject(parent) {}

void DocumentEditors::_show(const QPixmap &pixmap, const QString &title) {
    auto *ed = new ScreenshotEditor(pixmap, nullptr, true, QString(), title);
    ed->setAttribute(Qt::WA_DeleteOnClose);
    editors.insert(ed);
    // The window frees itself, so its pointer has to leave the set here or `editors` would keep a
    // dangling one. The pointer serves only as a key and is not dereferenced.
    connect(ed, &QObject::destroyed, this, [this, ed] { editors.remove(ed); });
    // Announced before the window is shown, so receivers can attach their hooks before the user
    // can act in it.
    emit editor_opened(ed);
    ed->show();
    ed->raise();
    ed->activateWindow();
}

void DocumentEditors::new_document() {
    bool ok = false;
    // Each side is limited to 1 to 16384 pixels, so the pixmap below is never empty.
    const int width = QInputDialog::getInt(nullptr, QStringLiteral("New Document"), QStringLiteral("Width:"),
                                           1920, 1, 16384, 1, &ok);
    if (!ok)
        return;
    const int height = QInputDialog::getInt(nullptr, QStringLiteral("New Document"),
                                            QStringLiteral("Height:"), 1080, 1, 16384, 1, &ok);
    if (!ok)
        return;
    QPixmap page(width, height);
    page.fill(Qt::white);
    _show(page, QStringLiteral("Vexmira — Untitled Document"));
}

void DocumentEditors::open_file() {
    const QString path =
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Image"), QString(),
                                     QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"));
    if (path.isEmpty())
        return;
    QImageReader reader(path);
    // Applies the orientation stored in the file's metadata, so a photo taken with the camera
    // turned opens upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        QMessageBox::warning(nullptr, QStringLiteral("Vexmira"), QStringLiteral("Unable to open image."));
        return;
    }
    _show(QPixmap::fromImage(image), QStringLiteral("Vexmira — ") + QFileInfo(path).fileName());
}

} // namespace vexmira
