// The ways an edited picture leaves the editor without the cloud: Save As... in document mode, and
// Copy Image, Save… and Pin in screenshot mode.
#include "core/atomic_file.h"
#include "editor/annotation_canvas.h"
#include "editor/image_export.h"
#include "editor/screenshot_editor.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>

#include <string_view>

namespace vexmira {

namespace {

const QString SAVE_TITLE = QStringLiteral("Vexmira Private Viewer / Editor");

} // namespace

void ScreenshotEditor::save_as() {
    // The dialog adds the extension of the chosen type to a bare name itself, so its question about
    // replacing an existing file is asked about the name that is really written.
    QFileDialog dialog(this, QStringLiteral("Save private file as"), QString(),
                       QStringLiteral("PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(QStringLiteral("Vexmira-edited.png"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        dialog.setDefaultSuffix(filter.startsWith(QLatin1String("JPEG")) ? QStringLiteral("jpg")
                                                                         : QStringLiteral("png"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty())
        return;
    // Trailing dots are dropped; a name without the extension of a picture type is written as PNG
    // under a name that says so. A name the dialog did not ask about is replaced only when the user
    // agrees.
    const SaveTarget target = save_target(chosen, SAVE_IMAGE_FILTERS.section(QStringLiteral(";;"), 0, 0));
    const QString path = target.path;
    const bool jpeg = target.format == "JPEG";
    if (path != chosen && QFileInfo::exists(path) &&
        QMessageBox::warning(this, QStringLiteral("Save private file as"),
                             QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName()),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Written beside the target and renamed over it once all of it is on disk, so a failed write never
    // spoils an existing file.
    QImage edited = canvas_widget->result();
    if (jpeg && edited.hasAlphaChannel()) {
        // JPEG has no transparency: lay the picture on white rather than let clear pixels turn black.
        QImage flat(edited.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, edited);
        painter.end();
        edited = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    const bool encoded = buffer.open(QIODevice::WriteOnly) && edited.save(&buffer, jpeg ? "JPEG" : "PNG");
    buffer.close();
    const QString error = encoded ? write_whole_file(path, std::string_view(bytes.constData(), std::size_t(bytes.size())))
                                  : QStringLiteral("The picture could not be encoded.");
    if (!error.isEmpty()) {
        QMessageBox failed(QMessageBox::Warning, SAVE_TITLE,
                           QStringLiteral("Vexmira could not save the edited image.\n") + error, QMessageBox::Ok,
                           this);
        failed.setTextFormat(Qt::PlainText);
        failed.exec();
    } else {
        QMessageBox::information(this, SAVE_TITLE, QStringLiteral("Edited image saved successfully."));
    }
}

// Each end below hands the picture on exactly as Upload would send it, then closes the window. A
// receiver may delete the window from its slot; close only what still exists.
void ScreenshotEditor::copy_image() {
    if (is_document)
        return;
    copy_image_to_clipboard(canvas_widget->result());
    const QPointer<ScreenshotEditor> self(this);
    emit image_copied();
    if (self)
        close();
}

void ScreenshotEditor::save_image() {
    if (is_document)
        return;
    // Cancelled or failed (the dialog said why): the window stays open with the work in it.
    const QString path = save_image_as(this, canvas_widget->result());
    if (path.isEmpty())
        return;
    const QPointer<ScreenshotEditor> self(this);
    emit image_saved(path);
    if (self)
        close();
}

void ScreenshotEditor::pin_image() {
    if (is_document)
        return;
    const QPointer<ScreenshotEditor> self(this);
    emit pin_requested(canvas_widget->result());
    if (self)
        close();
}

} // namespace vexmira
