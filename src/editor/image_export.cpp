#include "editor/image_export.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

namespace vexmira {

namespace {

const QString SAVE_TITLE = QStringLiteral("Save screenshot as");
const QString PNG_MIME = QStringLiteral("image/png");
const QString QT_IMAGE_MIME = QStringLiteral("application/x-qt-image");

// A picture on the clipboard. Its PNG bytes are made on the first request and kept for the next.
class ImageMimeData : public QMimeData {
public:
    explicit ImageMimeData(QImage image) : picture(std::move(image)) {}

    QStringList formats() const override { return {PNG_MIME, QT_IMAGE_MIME}; }
    bool hasFormat(const QString &mimetype) const override {
        return mimetype == PNG_MIME || mimetype == QT_IMAGE_MIME;
    }

protected:
    QVariant retrieveData(const QString &mimetype, QMetaType type) const override {
        if (mimetype == QT_IMAGE_MIME)
            return QVariant(picture);
        if (mimetype != PNG_MIME)
            return QVariant();
        if (png.isEmpty()) {
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
                png.clear();
        }
        Q_UNUSED(type);
        return QVariant(png);
    }

private:
    QImage picture;
    mutable QByteArray png;
};

} // namespace

SaveTarget save_target(const QString &chosen, const QString &filter) {
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return {chosen, "PNG"};
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return {chosen, "JPEG"};
    QString path = chosen;
    if (path.endsWith(QLatin1Char('.')))
        path.chop(1);
    if (filter.startsWith(QLatin1String("JPEG")))
        return {path + QStringLiteral(".jpg"), "JPEG"};
    return {path + QStringLiteral(".png"), "PNG"};
}

QString proposed_screenshot_name(const QDateTime &when) {
    return QStringLiteral("Vexmira ") + when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
           QStringLiteral(".png");
}

QString screenshot_folder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QString write_image(const QImage &image, const SaveTarget &target) {
    QImage picture = image;
    if (target.format == "JPEG" && picture.hasAlphaChannel()) {
        // JPEG has no transparency: lay the picture on white rather than let clear pixels turn black.
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
        painter.end();
        picture = flat;
    }
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!picture.save(&file, target.format.constData(), target.format == "JPEG" ? 90 : -1)) {
        file.cancelWriting();
        return file.error() != QFileDevice::NoError ? file.errorString()
                                                    : QStringLiteral("The picture could not be encoded.");
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString save_image_as(QWidget *parent, const QImage &image) {
    QString start = QDir(screenshot_folder()).filePath(proposed_screenshot_name(QDateTime::currentDateTime()));
    QString filter = SAVE_IMAGE_FILTERS.section(QStringLiteral(";;"), 0, 0);
    for (;;) {
        QFileDialog dialog(parent, SAVE_TITLE, QString(), SAVE_IMAGE_FILTERS);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The question about an existing file is asked below, about the name really written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.selectNameFilter(filter);
        dialog.selectFile(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QString chosen = dialog.selectedFiles().constFirst();
        if (chosen.isEmpty() || QFileInfo(chosen).fileName().isEmpty())
            return QString();
        filter = dialog.selectedNameFilter();
        const SaveTarget target = save_target(chosen, filter);
        if (QFileInfo::exists(target.path)) {
            QMessageBox question(QMessageBox::Warning, SAVE_TITLE,
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(target.path).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, parent);
            question.setTextFormat(Qt::PlainText);
            question.setDefaultButton(QMessageBox::No);
            if (question.exec() != QMessageBox::Yes) {
                start = target.path; // back to the dialog, at the name in question
                continue;
            }
        }
        const QString error = write_image(image, target);
        if (error.isEmpty())
            return target.path;
        QMessageBox failed(QMessageBox::Warning, QStringLiteral("Vexmira"),
                           QStringLiteral("Vexmira could not save the screenshot as %1:\n%2")
                               .arg(QDir::toNativeSeparators(target.path), error),
                           QMessageBox::Ok, parent);
        failed.setTextFormat(Qt::PlainText);
        failed.exec();
        return QString();
    }
}

void copy_image_to_clipboard(const QImage &image) {
    QGuiApplication::clipboard()->setMimeData(new ImageMimeData(image));
}

void settle_clipboard_for_quit() {
    // Elsewhere the system keeps what the clipboard offers in its own way (Windows renders every format
    // as the program ends), and the full offer is worth keeping.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return;
    const auto *offered = dynamic_cast<const ImageMimeData *>(clipboard->mimeData());
    if (!offered)
        return;
    const QByteArray png = offered->data(PNG_MIME);
    if (png.isEmpty())
        return;
    auto *settled = new QMimeData;
    settled->setData(PNG_MIME, png);
    clipboard->setMimeData(settled);
}

} // namespace vexmira
