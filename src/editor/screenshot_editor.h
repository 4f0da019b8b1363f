#pragma once

#include "editor/tools.h"

#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QFontComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace vexmira {

class AnnotationCanvas;

// The editor window round the annotation canvas, in screenshot mode (Upload / Cancel) or document mode
// (Save As... / a return button). Always a window of its own, destroyed when closed; an owner widget
// only owns it. Construction does not show it: call show_front().
class ScreenshotEditor : public QWidget {
    Q_OBJECT

public:
    using ImportHook = std::function<void(ScreenshotEditor *)>;

    explicit ScreenshotEditor(const QImage &image, QWidget *parent = nullptr, bool document_mode = false,
                              const QString &return_label = QString(),
                              const QString &window_title = QString());
    explicit ScreenshotEditor(const QPixmap &pixmap, QWidget *parent = nullptr, bool document_mode = false,
                              const QString &return_label = QString(),
                              const QString &window_title = QString());
    ~ScreenshotEditor() override;

    // Set by the creator: each brings up its window with this editor as the import target. While unset,
    // Import Image… offers only "From Computer".
    ImportHook import_from_history;
    ImportHook import_from_cloud;

    // Inserts the image as a graphic, selects the Select / Move tool and brings the window to the front.
    // A null image is ignored.
    void import_graphic_pixmap(const QPixmap &pixmap);
    void import_graphic_pixmap(const QImage &image);
    // Shows the window, raises it and activates it.
    void show_front();
    // Sets the canvas tool, checks its button alone and updates the style controls.
    void select_tool(Tool tool);

    bool document_mode() const { return is_document; }
    AnnotationCanvas *canvas() const { return canvas_widget; }
    QAbstractButton *tool_button(Tool tool) const;
    // The editors opened with New that are still open.
    QList<ScreenshotEditor *> document_windows() const;

signals:
    // Upload: the edited image, sent just before the window closes (screenshot mode only).
    void accepted(const QPixmap &image);
    // Cancel or the return button, sent just before the window closes. Closing the window in any other
    // way sends neither signal.
    void cancelled();
    // The ends of a screenshot that need no cloud (screenshot mode only), each sent just before the
    // window closes. Copy Image: the edited picture is on the system clipboard.
    void image_copied();
    // Save…: the edited picture was written to `path`.
    void image_saved(const QString &path);
    // Pin: the edited picture, to be pinned on screen.
    void pin_requested(const QImage &image);

private:
    void build(const QImage &image, const QString &return_label, const QString &window_title);
    void update_style_controls();
    void undo_key();
    void choose_color();
    void new_document();
    void extend_page();
    void canvas_size();
    void import_image();
    void paste_image();
    void copy_annotation();
    void paste_or_duplicate();
    void insert_graphic(const QImage &image);
    void save_as();
    void accept();
    // Copy Image, Save… and Pin (export_actions.cpp).
    void copy_image();
    void save_image();
    void pin_image();
    void cancel();

    // Text recognition on the canvas's result (text_actions.cpp).
    void _copy_text();
    void _copy_code();
    void _detect_sensitive();
    void _auto_redact();

    bool is_document = false;
    AnnotationCanvas *canvas_widget = nullptr;
    QScrollArea *scroll = nullptr;
    QMap<Tool, QPushButton *> buttons; // every tool's button, Select / Move too
    QPushButton *color_button = nullptr;
    QFontComboBox *font_box = nullptr;
    QSpinBox *font_size_box = nullptr;
    QPushButton *bold_button = nullptr;
    QPushButton *italic_button = nullptr;
    QPushButton *underline_button = nullptr;
    QLabel *hint = nullptr;
    QSet<ScreenshotEditor *> documents;
    // An annotation was copied with Ctrl+C or Ctrl+D after the system clipboard last changed.
    bool annotation_copy_newer = false;
};

} // namespace vexmira
