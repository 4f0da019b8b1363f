/*
 * Builds the editor window around an AnnotationCanvas and turns buttons, keys and dialogs into
 * calls on it. The canvas holds the picture, the tool and the selection; the window keeps only the
 * controls, the document windows it opened and a flag for which copy is newer. Both constructors
 * run build, which creates the canvas before the controls that read it and selects a tool once
 * they all exist. Pictures from files or the clipboard are decoded and shrunk by read_graphic,
 * then pass through insert_graphic. Accept and cancel emit their signal before closing, as closing
 * deletes the window.
 */
#include "editor/screenshot_editor.h"

#include "core/app_info.h"
#include "look/icons.h"
#include "editor/annotation_canvas.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vexmira {

namespace {

const QString IMAGE_FILTER = QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)");
// The text of the Extend Page button names this step as well, so the two change together.
constexpr int EXTEND_STEP = 500;
constexpr QSize FIRST_SIZE_LIMIT(1400, 950);

// The platform's undo keys as the user reads them ("Ctrl+Z").
QString undo_keys_text() {
    // A platform may bind no key to undo, and first() must not be called on an empty list; the
    // tool tip then shows empty brackets.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Undo);
    return keys.isEmpty() ? QString() : keys.first().toString(QKeySequence::NativeText);
}

// The first window size: the whole picture with the window's own controls at their natural size (the
// grid's size hint; the word-wrapped hint line as high as it needs at that width), up to
// FIRST_SIZE_LIMIT. A dimension cut at the limit scrolls, and its scroll bar is added to the other
// dimension, so that one still shows the whole picture.
QSize first_size(const QBoxLayout *layout, const QLayout *grid, const QLabel *hint, const QScrollArea *scroll,
                 QSize canvas) {
    // The sum mirrors the layout made in build: the grid, the hint line and the scroll area under
    // one another, with two spacings between them and the margins around. A row added there has to
    // be added here too.
    const QMargins margins = layout->contentsMargins();
    const int frame = 2 * scroll->frameWidth();
    const QSize chrome = grid->sizeHint();
    // The wider of tool bar and picture decides. With controls 1000 wide, a picture 800 wide and
    // margins of 8, the window is 1016 wide and the hint line wraps at 1000.
    int width = std::max(chrome.width(), canvas.width() + frame) + margins.left() + margins.right();
    const int inner = width - margins.left() - margins.right();
    int height = margins.top() + chrome.height() + layout->spacing() + hint->heightForWidth(inner) +
                 layout->spacing() + canvas.height() + frame + margins.bottom();
    // The extent comes from the scroll area's own style, since the thickness of a scroll bar
    // differs between styles.
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    bool wide = false;
    bool tall = false;
    // The second pass is needed when only the height is over at first. With a bar of 16 and a
    // window of 1395 by 960, the first pass finds only the height over 950; the second adds the
    // bar to the width, 1411, and finds that over 1400 too.
    for (int pass = 0; pass < 2; ++pass) { // a bar for one dimension may push the other over its limit
        wide = width + (tall ? bar : 0) > FIRST_SIZE_LIMIT.width();
        tall = height + (wide ? bar : 0) > FIRST_SIZE_LIMIT.height();
    }
    width += tall ? bar : 0;
    height += wide ? bar : 0;
    // Never below what the layout needs at least (the window would grow to it when shown).
    width = std::max(width, layout->totalMinimumSize().width());
    height = std::max(height, layout->totalMinimumSize().height());
    // The limit has the last word, over the bars and the layout's minimum alike: the 1411 by 976
    // of the example above becomes 1400 by 950.
    return QSize(std::min(width, FIRST_SIZE_LIMIT.width()), std::min(height, FIRST_SIZE_LIMIT.height()));
}

// A picture decoded to be inserted as a graphic, or why there is none.
struct GraphicRead {
    QImage image;
    bool too_large = false; // refused for its size rather than for its content
};

// Decodes a picture to insert into a canvas whose base image is `fit` large. The toolkit's decoder
// refuses pictures above its memory limit (an image bomb guard), which a big 16-bit picture passes
// although its sides fit the graphic cap: such a picture gets the room its decoding needs, and
// nothing beyond the cap does. The result is 8-bit and already scaled down to fit, as inserting would.
GraphicRead read_graphic(QImageReader &reader, QSize fit) {
    // Turns the picture upright by the orientation stored in it, as photographs often carry one.
    // It must be set before read().
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so the memory needed can be judged first. At the cap
    // of 10,000 by 10,000 that is 800,000,000 bytes, which shifted down gives 762 and with the one
    // added 763 megabytes. A format that cannot tell its size gives an invalid one, and every test
    // below that builds on it is guarded by isValid().
    const QSize size = reader.size();
    const bool within_cap =
        size.isValid() && size.width() <= MAX_GRAPHIC_SIZE && size.height() <= MAX_GRAPHIC_SIZE;
    // Up to 8 bytes a pixel (16 bits for each of four channels), in whole megabytes.
    const qint64 needed_mb = size.isValid() ? (qint64(size.width()) * size.height() * 8 >> 20) + 1 : 0;
    const int default_limit = reader.allocationLimit();
    if (within_cap && default_limit > 0 && needed_mb > default_limit)
        reader.setAllocationLimit(int(needed_mb));
    // Keeps both sides of the box at one pixel or more, so the scaling below never aims at an
    // empty size.
    fit = fit.expandedTo(QSize(1, 1));
    // Pictures are only ever made smaller here; one that already fits keeps its pixels.
    const bool larger = size.isValid() && (size.width() > fit.width() || size.height() > fit.height());
    // A picture of 4000 by 3000 in a box of 1000 by 1000 becomes 1000 by 750. A very thin one,
    // 5000 by 2 in 100 by 100, would round to a height of 0 and is held at 1. This size is
    // measured before any rotation, so a picture that will be turned is left to the scaling after
    // the read, which sees its upright sides.
    const QSize fitted = size.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Decoders that can (JPEG) decode straight at the inserted size; the rest are scaled below.
    if (larger && reader.transformation() == QImageIOHandler::TransformationNone &&
        reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted);
    GraphicRead out;
    QImage image = reader.read();
    if (image.isNull()) {
        out.too_large = size.isValid() && (!within_cap || needed_mb > default_limit);
        return out;
    }
    image.setDevicePixelRatio(1.0);
    if (image.width() > fit.width() || image.height() > fit.height()) {
        // Worked out afresh from the decoded picture, because rotation may have swapped its sides
        // and some formats give no size beforehand. The ratio is already settled in the target
        // size, hence IgnoreAspectRatio in the scaling itself.
        const QSize to = image.size().scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        image = image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Transparency is kept only where the picture has some; an opaque one goes to the plain 32-bit
    // format.
    const QImage::Format eight_bit = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32;
    // 16-bit grey has a depth of only 16, so the depth test alone would let it through. Other
    // formats of up to 32 bits stay as they are.
    if (image.depth() > 32 || image.format() == QImage::Format_Grayscale16)
        image = image.convertToFormat(eight_bit);
    out.image = image;
    // The picture was decoded, so a null image at this point means that scaling or converting it
    // found no memory, which counts as too large rather than unreadable.
    out.too_large = image.isNull();
    return out;
}

GraphicRead read_graphic(const QString &path, QSize fit) {
    QImageReader reader(path);
    return read_graphic(reader, fit);
}

// The picture a clipboard holds as encoded bytes ("image/png", …), read like a file.
GraphicRead read_graphic(const QMimeData &mime, QSize fit) {
    // Tries the offered image types in the clipboard's order and returns the first that decodes.
    // If none does, the result is a null image, marked too large when at least one of them was
    // refused for its size.
    GraphicRead out;
    for (const QString &format : mime.formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        // The reader draws on the buffer and the buffer on these bytes, so all three have to live
        // until the picture is read.
        QByteArray bytes = mime.data(format);
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            continue;
        QImageReader reader(&buffer);
        GraphicRead read = read_graphic(reader, fit);
        if (!read.image.isNull())
            return read;
        out.too_large = out.too_large || read.too_large;
    }
    return out;
}

} // namespace

// Qt::Window makes this a window of its own even when it has a parent. The mode is set before
// build runs, because build chooses the buttons, texts and shortcuts by it.
ScreenshotEditor::ScreenshotEditor(const QImage &image, QWidget *parent, bool document_mode,
                                   const QString &return_label, const QString &window_title)
    : QWidget(parent, Qt::Window), is_document(document_mode) {
    build(image, return_label, window_title);
}

ScreenshotEditor::ScreenshotEditor(const QPixmap &pixmap, QWidget *parent, bool document_mode,
                                   const QString &return_label, const QString &window_title)
    : QWidget(parent, Qt::Window), is_document(document_mode) {
    build(pixmap.toImage(), return_label, window_title);
}

ScreenshotEditor::~ScreenshotEditor() = default;

// Creates every control and connects it. Starting values are set before the signals are connected,
// so filling the controls does not write back to the canvas. The order at the end matters: the
// shared colour label is measured, a tool is selected, and only then is the window sized.
void ScreenshotEditor::build(const QImage &image, const QString &return_label, const QString &window_title) {
    // close() therefore also deletes the window. Code that emits a signal first must check that
    // the window still exists, and whoever keeps a pointer to it must listen for destroyed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(make_icon());
    if (!window_title.isEmpty())
        setWindowTitle(window_title);
    else
        setWindowTitle(
            QStringLiteral("%1 %2 — %3")
                .arg(APP_NAME, APP_VERSION,
                     is_document ? QStringLiteral("Private Viewer / Editor") : QStringLiteral("Screenshot")));

    // Created without a parent; the scroll area takes ownership in setWidget further down.
    canvas_widget = new AnnotationCanvas(image);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);

    auto make_button = [this](const QString &text, auto slot) {
        auto *button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, slot);
        return button;
    };

    // Row 0: the tools and Undo.
    int column = 0;
    // The table's order is the order of the buttons, one column each, and the map lets select_tool
    // find them by tool.
    for (const ToolInfo &info : TOOL_TABLE) {
        const Tool tool = info.tool;
        auto *button = new QPushButton(QString::fromUtf8(info.text), this);
        // A click on the active tool's button would switch it off, as it does with any checkable
        // button; select_tool runs after that and checks it again.
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, [this, tool] { select_tool(tool); });
        buttons.insert(tool, button);
        grid->addWidget(button, 0, column++);
    }
    // The button always reaches the canvas, unlike the undo key, which undo_key withholds while a
    // font control has the focus.
    auto *undo_button = make_button(QStringLiteral("Undo"), [this] { canvas_widget->undo(); });
    undo_button->setToolTip(QStringLiteral("Undo the last change (%1)").arg(undo_keys_text()));
    grid->addWidget(undo_button, 0, column);

    // Row 1: text recognition, colour, font family, return and accept.
    grid->addWidget(make_button(QStringLiteral("Copy Text"), [this] { _copy_text(); }), 1, 0);
    grid->addWidget(make_button(QStringLiteral("Copy Code"), [this] { _copy_code(); }), 1, 1);
    grid->addWidget(make_button(QStringLiteral("Detect Sensitive"), [this] { _detect_sensitive(); }), 1, 2);
    grid->addWidget(make_button(QStringLiteral("Auto Redact"), [this] { _auto_redact(); }), 1, 3);
    color_button = make_button(QStringLiteral("Color…"), [this] { choose_color(); });
    grid->addWidget(color_button, 1, 4);
    font_box = new QFontComboBox(this);
    font_box->setEditable(false);
    // Long family names must not widen the whole column.
    font_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    font_box->setMinimumContentsLength(14);
    font_box->setToolTip(QStringLiteral("Font used for new Text annotations."));
    // Set before the connection below, so that showing the canvas's font does not set it again.
    font_box->setCurrentFont(canvas_widget->text_font());
    connect(font_box, &QFontComboBox::currentFontChanged, this,
            [this](const QFont &font) { canvas_widget->set_text_font(font); });
    grid->addWidget(font_box, 1, 5);
    const QString back = !return_label.isEmpty() ? return_label : QStringLiteral("← Back to My Cloud");
    grid->addWidget(make_button(is_document ? back : QStringLiteral("Cancel"), [this] { cancel(); }), 1, 6);
    if (is_document) {
        grid->addWidget(make_button(QStringLiteral("Save As..."), [this] { save_as(); }), 1, 7);
    } else {
        auto *upload = make_button(QStringLiteral("Upload"), [this] { accept(); });
        upload->setDefault(true);
        grid->addWidget(upload, 1, 7);
        // Beside Upload, the ends that need no cloud.
        auto *copy = make_button(QStringLiteral("Copy Image"), [this] { copy_image(); });
        copy->setToolTip(QStringLiteral("Copy the image to the clipboard (Ctrl+Shift+C)"));
        grid->addWidget(copy, 1, 8);
        auto *save = make_button(QStringLiteral("Save…"), [this] { save_image(); });
        save->setToolTip(QStringLiteral("Save the image to a file (Ctrl+S)"));
        grid->addWidget(save, 1, 9);
        auto *pin = make_button(QStringLiteral("Pin"), [this] { pin_image(); });
        pin->setToolTip(QStringLiteral("Pin the image on top of other windows (Ctrl+P)"));
        grid->addWidget(pin, 1, 10);
    }

    // Row 2: graphics and the text style.
    grid->addWidget(make_button(QStringLiteral("Import Image…"), [this] { import_image(); }), 2, 0, 1, 2);
    grid->addWidget(make_button(QStringLiteral("Paste Image"), [this] { paste_image(); }), 2, 2);
    // The factors of Smaller and Larger are each other's inverse, 0.8 × 1.25 = 1, so one click on
    // each asks for the first size again: 100 to 80 and back to 100.
    grid->addWidget(make_button(QStringLiteral("Smaller"), [this] { canvas_widget->resize_graphic(0.8); }), 2,
                    3);
    grid->addWidget(make_button(QStringLiteral("Larger"), [this] { canvas_widget->resize_graphic(1.25); }), 2,
                    4);
    grid->addWidget(make_button(QStringLiteral("Send Back"), [this] { canvas_widget->reorder_graphic(-1); }),
                    2, 5);
    grid->addWidget(
        make_button(QStringLiteral("Bring Forward"), [this] { canvas_widget->reorder_graphic(1); }), 2, 6);
    font_size_box = new QSpinBox(this);
    font_size_box->setRange(6, 300);
    // This value, like the checked state of the style toggles below, is set before its signal is
    // connected and so is not sent to the canvas. Change it only together with the canvas's own
    // starting font.
    font_size_box->setValue(18);
    font_size_box->setSuffix(QStringLiteral(" pt"));
    font_size_box->setToolTip(QStringLiteral("Text font size"));
    connect(font_size_box, &QSpinBox::valueChanged, this,
            [this](int points) { canvas_widget->set_text_point_size(points); });
    grid->addWidget(font_size_box, 2, 7);
    // Makes a style toggle whose letter is drawn in the style it stands for: `apply` is run on the
    // button's own font. The canvas is told separately, by the toggled connections below.
    auto make_toggle = [this](const QString &text, const QString &tip, bool checked, auto apply) {
        auto *toggle = new QPushButton(text, this);
        toggle->setCheckable(true);
        toggle->setChecked(checked);
        toggle->setToolTip(tip);
        QFont look = toggle->font();
        apply(look, true);
        toggle->setFont(look);
        // Measured after the styled font is set, since a bold letter is wider. A letter of 9
        // pixels gives 25 and is raised to 28; one of 14 gives 30.
        toggle->setFixedWidth(std::max(28, toggle->fontMetrics().horizontalAdvance(text) + 16));
        return toggle;
    };
    bold_button = make_toggle(QStringLiteral("B"), QStringLiteral("Bold"), true,
                              [](QFont &f, bool on) { f.setBold(on); });
    italic_button = make_toggle(QStringLiteral("I"), QStringLiteral("Italic"), false,
                                [](QFont &f, bool on) { f.setItalic(on); });
    underline_button = make_toggle(QStringLiteral("U"), QStringLiteral("Underline"), false,
                                   [](QFont &f, bool on) { f.setUnderline(on); });
    connect(bold_button, &QPushButton::toggled, this, [this](bool on) { canvas_widget->set_text_bold(on); });
    connect(italic_button, &QPushButton::toggled, this,
            [this](bool on) { canvas_widget->set_text_italic(on); });
    connect(underline_button, &QPushButton::toggled, this,
            [this](bool on) { canvas_widget->set_text_underline(on); });
    grid->addWidget(bold_button, 2, 8, Qt::AlignLeft);
    grid->addWidget(italic_button, 2, 9, Qt::AlignLeft);
    grid->addWidget(underline_button, 2, 10, Qt::AlignLeft);

    // Row 3: the page.
    grid->addWidget(make_button(QStringLiteral("Extend Page +500 px"), [this] { extend_page(); }), 3, 0, 1,
                    2);
    grid->addWidget(make_button(QStringLiteral("Canvas Size…"), [this] { canvas_size(); }), 3, 2, 1, 2);
    auto *new_button = make_button(QStringLiteral("New"), [this] { new_document(); });
    new_button->setToolTip(QStringLiteral("Create a blank image document (Ctrl+N)"));
    grid->addWidget(new_button, 3, 4, 1, 2);

    // Spare width goes to column 4 alone, where the colour button is, so the other columns stay at
    // their natural width when the window is enlarged.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, c == 4 ? 1 : 0);

    hint = new QLabel(is_document ? QStringLiteral("View or annotate this private file. Choose Save As... to "
                                                   "keep an edited local copy.")
                                  : QStringLiteral("Annotate screenshot, then choose Upload."),
                      this);
    hint->setWordWrap(true);

    scroll = new QScrollArea(this);
    // The canvas sets its own size from the image; a resizable widget would be stretched to the
    // viewport instead of scrolling.
    scroll->setWidgetResizable(false);
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setWidget(canvas_widget);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(grid);
    layout->addWidget(hint);
    layout->addWidget(scroll, 1);

    // Keyboard shortcuts for the whole window.
    auto shortcut = [this](const QKeySequence &keys, auto slot) {
        // The context is the whole window, so these keys work wherever in it the focus lies. The
        // shortcuts belong to the window and go with it.
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copy_annotation(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_V), [this] { paste_or_duplicate(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] { paste_image(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { new_document(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { import_image(); });
    // Duplicates in one step, past the clipboard question of Ctrl+V. With nothing selected
    // copy_annotation changes nothing, and the paste works from whatever the copy buffer already
    // holds.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_D), [this] {
        copy_annotation();
        canvas_widget->paste_selected();
    });
    shortcut(QKeySequence(Qt::Key_Delete), [this] { canvas_widget->delete_selected(); });
    // Built from the standard key itself, which covers every undo binding of the platform; the
    // helper above takes a single key sequence.
    auto *undo_keys = new QShortcut(QKeySequence::Undo, this);
    undo_keys->setContext(Qt::WindowShortcut);
    connect(undo_keys, &QShortcut::activated, this, [this] { undo_key(); });
    shortcut(QKeySequence(Qt::Key_Left), [this] { canvas_widget->nudge_selected(-1, 0); });
    shortcut(QKeySequence(Qt::Key_Right), [this] { canvas_widget->nudge_selected(1, 0); });
    shortcut(QKeySequence(Qt::Key_Up), [this] { canvas_widget->nudge_selected(0, -1); });
    shortcut(QKeySequence(Qt::Key_Down), [this] { canvas_widget->nudge_selected(0, 1); });
    // These ends exist only for screenshots. The methods behind them test the mode again, so a
    // call from elsewhere does nothing in a document.
    if (!is_document) {
        shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { copy_image(); });
        shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save_image(); });
        shortcut(QKeySequence(Qt::CTRL | Qt::Key_P), [this] { pin_image(); });
    }


    // The colour button is as wide as its longest label from the start, so that choosing a tool never
    // widens the tool bar (and with it the window).
    QPixmap swatch(14, 14);
    // Only the size of this swatch matters: it must match the one update_style_controls draws, or
    // the measured widths are off. Its colour is replaced as soon as a tool is selected.
    swatch.fill(Qt::black);
    color_button->setIcon(QIcon(swatch));
    int widest = 0;
    for (const ToolInfo &info : TOOL_TABLE) {
        if (!info.pen)
            continue;
        // The label has to be put together exactly as in update_style_controls, since its width is
        // what is being reserved.
        color_button->setText(QString::fromUtf8(info.text) + QStringLiteral(" Color…"));
        widest = std::max(widest, color_button->sizeHint().width());
    }
    color_button->setMinimumWidth(widest);

    // Ctrl+V pastes the newer of two copies: the annotation copied here with Ctrl+C (or Ctrl+D), or what
    // the system clipboard received since.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { annotation_copy_newer = false; });

    for (QPushButton *button : std::as_const(buttons))
        button->setChecked(false);
    // Run after all controls exist, because it reaches update_style_controls, which touches the
    // colour button and every font control.
    select_tool(canvas_widget->tool());

    // Sized once the controls read as they will when shown.
    resize(first_size(layout, grid, hint, scroll, canvas_widget->size()));
}

// Null for a tool that has no button.
QAbstractButton *ScreenshotEditor::tool_button(Tool tool) const {
    return buttons.value(tool, nullptr);
}

void ScreenshotEditor::undo_key() {
    // While a font control has the focus the key belongs to it, as in any field; the picture stays.
    const QWidget *focus = QApplication::focusWidget();
    // The focus can also be on a widget inside the control, which isAncestorOf covers.
    for (const QWidget *control : {static_cast<QWidget *>(font_box), static_cast<QWidget *>(font_size_box)})
        if (focus && (focus == control || control->isAncestorOf(focus)))
            return;
    canvas_widget->undo();
}

// A copy of the present set, so windows may close while the caller goes through it. It holds
// documents opened from this window; one opened from such a document is kept by that document.
QList<ScreenshotEditor *> ScreenshotEditor::document_windows() const {
    return documents.values();
}

// The one way to change the tool from the window: canvas first, then the buttons, then the style
// controls, which read the new tool back from the canvas. A change made on the canvas alone would
// leave the buttons behind.
void ScreenshotEditor::select_tool(Tool tool) {
    canvas_widget->set_tool(tool);
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
        it.value()->setChecked(it.key() == tool);
    update_style_controls();
}

// Brings the colour button and the font controls in line with the canvas's present tool. To be
// called after any change of tool or of its colour, as the swatch does not follow by itself.
void ScreenshotEditor::update_style_controls() {
    const Tool tool = canvas_widget->tool();
    const ToolInfo &info = tool_info(tool);
    const bool colored = info.pen.has_value();
    color_button->setEnabled(colored);
    color_button->setText(colored ? QString::fromUtf8(info.text) + QStringLiteral(" Color…")
                                  : QStringLiteral("Color…"));
    if (colored) {
        // A swatch of the present colour beside the label.
        QPixmap swatch(14, 14);
        swatch.fill(canvas_widget->tool_color(tool));
        color_button->setIcon(QIcon(swatch));
    } else {
        color_button->setIcon(QIcon());
    }
    const bool text = info.uses_font;
    for (QWidget *control : {static_cast<QWidget *>(font_box), static_cast<QWidget *>(font_size_box),
                             static_cast<QWidget *>(bold_button), static_cast<QWidget *>(italic_button),
                             static_cast<QWidget *>(underline_button)})
        control->setEnabled(text);
}

void ScreenshotEditor::choose_color() {
    const Tool tool = canvas_widget->tool();
    const ToolInfo &info = tool_info(tool);
    // A tool without a pen has no colour to choose; the button is disabled for it as well.
    if (!info.pen)
        return;
    const QColor chosen = QColorDialog::getColor(canvas_widget->tool_color(tool), this,
                                                 QStringLiteral("Choose %1 Color").arg(QString::fromUtf8(info.text)));
    // A cancelled colour dialog returns an invalid colour, and the old one stays.
    if (!chosen.isValid())
        return;
    canvas_widget->set_tool_color(tool, chosen);
    update_style_controls();
}

void ScreenshotEditor::import_graphic_pixmap(const QPixmap &pixmap) {
    if (pixmap.isNull())
        return;
    import_graphic_pixmap(pixmap.toImage());
}

// For pictures handed in from outside the window. A null image is ignored without raising the
// window; any other raises it, even when the canvas did not take the graphic.
void ScreenshotEditor::import_graphic_pixmap(const QImage &image) {
    if (image.isNull())
        return;
    insert_graphic(image);
    show_front();
}

// Every insertion ends here. The tool changes to Select only when the canvas really added the
// graphic, so a refused one leaves the user's tool alone.
void ScreenshotEditor::insert_graphic(const QImage &image) {
    if (canvas_widget->add_graphic(image))
        select_tool(Tool::Select);
}

void ScreenshotEditor::show_front() {
    // Clears just the minimized flag, so a window that was maximized before comes back maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Asks for both sides, then opens a blank page in a separate window; the picture in this one is
// not touched. Cancelling either question ends it with nothing created.
void ScreenshotEditor::new_document() {
    bool ok = false;
    const int width =
        QInputDialog::getInt(this, QStringLiteral("New Document"), QStringLiteral("Width (pixels):"), 1920, 1,
                             MAX_CANVAS_SIZE, 1, &ok);
    if (!ok)
        return;
    const int height =
        QInputDialog::getInt(this, QStringLiteral("New Document"), QStringLiteral("Height (pixels):"), 1080,
                             1, MAX_CANVAS_SIZE, 1, &ok);
    if (!ok)
        return;
    QImage blank(width, height, QImage::Format_RGB32);
    // An image that cannot be allocated is null. The largest page, 16,000 by 16,000 at 4 bytes a
    // pixel, takes 1,024,000,000 bytes, so this can happen within the permitted range.
    if (blank.isNull()) {
        QMessageBox::warning(this, QStringLiteral("New Document"),
                             QStringLiteral("There is not enough memory for an image of that size."));
        return;
    }
    blank.fill(Qt::white);
    // Without a parent the new window stands alone and stays open when this one closes.
    auto *editor =
        new ScreenshotEditor(blank, nullptr, true, QString(), QStringLiteral("Vexmira — Untitled Document"));
    // The import sources are passed on, so Import Image offers the same choices there as here.
    editor->import_from_history = import_from_history;
    editor->import_from_cloud = import_from_cloud;
    documents.insert(editor);
    // Takes the pointer out of the set before it can dangle; it serves only as a key here, as the
    // editor is already being destroyed. With this window as the context, the connection ends with
    // it, so a document that outlives it does not reach into a deleted set.
    connect(editor, &QObject::destroyed, this, [this, editor] { documents.remove(editor); });
    editor->show_front();
}

void ScreenshotEditor::extend_page() {
    const QSize present = canvas_widget->base_image().size();
    if (canvas_widget->resize_canvas(present.width(), present.height() + EXTEND_STEP))
        return;
    // The height asked for always differs from the present one, so a refusal means the limit or
    // the memory. From 15,500 the new height is 16,000 and still allowed; from 15,600 it would be
    // 16,100. The width is tested too, since the picture may have come in wider than the limit.
    if (present.width() > MAX_CANVAS_SIZE || present.height() + EXTEND_STEP > MAX_CANVAS_SIZE)
        QMessageBox::warning(this, QStringLiteral("Canvas size"),
                             QStringLiteral("Maximum canvas dimension is 16,000 pixels."));
    else
        QMessageBox::warning(this, QStringLiteral("Canvas size"),
                             QStringLiteral("There is not enough memory for a canvas of that size."));
}

void ScreenshotEditor::canvas_size() {
    const QSize present = canvas_widget->base_image().size();
    bool ok = false;
    // The dialog holds its starting value within the range, so a picture 17,000 wide starts at
    // 16,000, and accepting that counts as shrinking below.
    const int width =
        QInputDialog::getInt(this, QStringLiteral("Canvas width"), QStringLiteral("Width (pixels):"),
                             present.width(), 1, MAX_CANVAS_SIZE, 1, &ok);
    if (!ok)
        return;
    const int height =
        QInputDialog::getInt(this, QStringLiteral("Canvas height"), QStringLiteral("Height (pixels):"),
                             present.height(), 1, MAX_CANVAS_SIZE, 1, &ok);
    if (!ok)
        return;
    // One smaller side is enough to ask, even when the other grows. No is the default, so a hasty
    // Enter changes nothing.
    if (width < present.width() || height < present.height()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Shrink canvas?"),
            QStringLiteral("Shrinking may crop content in the exported image. Continue?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    if (!canvas_widget->resize_canvas(width, height))
        QMessageBox::warning(this, QStringLiteral("Canvas size"),
                             QStringLiteral("There is not enough memory for a canvas of that size."));
}

void ScreenshotEditor::import_image() {
    QStringList sources;
    // A source is offered only when its callback has been set; the computer is always there, so
    // the list is never empty.
    if (import_from_history)
        sources << QStringLiteral("From History");
    if (import_from_cloud)
        sources << QStringLiteral("From Vexmira Cloud");
    sources << QStringLiteral("From Computer");
    bool ok = false;
    const QString source = QInputDialog::getItem(
        this, QStringLiteral("Import Image"), QStringLiteral("Choose image source:"), sources, 0, false, &ok);
    if (!ok)
        return;
    // The answer is compared by its text, so the labels here and in the list above must stay the
    // same. The callback gets this window and takes over from there; nothing is inserted here.
    if (source == QLatin1String("From History")) {
        if (import_from_history)
            import_from_history(this);
        return;
    }
    if (source == QLatin1String("From Vexmira Cloud")) {
        if (import_from_cloud)
            import_from_cloud(this);
        return;
    }
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Import graphic"), QString(), IMAGE_FILTER);
    if (path.isEmpty())
        return;
    // The base image's size in pixels is the box to fit, so a large photograph arrives already
    // reduced to the page.
    const GraphicRead read = read_graphic(path, canvas_widget->base_image().size());
    if (read.image.isNull()) {
        QMessageBox::warning(this, QStringLiteral("Import graphic"),
                             read.too_large ? QStringLiteral("This image is too large to insert.")
                                            : QStringLiteral("Could not read this image."));
        return;
    }
    insert_graphic(read.image);
}

// Tries three sources in turn, each only when the one before gave no picture: the toolkit's
// decoded image, the encoded bytes, and files copied as links. The message at the end tells a
// picture refused for its size from a clipboard without one.
void ScreenshotEditor::paste_image() {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QSize fit = canvas_widget->base_image().size();
    QImage image = clipboard->image();
    bool too_large = false;
    const QMimeData *mime = clipboard->mimeData();
    // The toolkit's own decoding of the clipboard refuses big pictures: read the encoded bytes here.
    if (image.isNull() && mime) {
        const GraphicRead read = read_graphic(*mime, fit);
        image = read.image;
        too_large = read.too_large;
    }
    if (image.isNull() && mime && mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            // Only files on this computer are read; a web address is passed over and nothing is
            // fetched.
            if (!url.isLocalFile())
                continue;
            const GraphicRead read = read_graphic(url.toLocalFile(), fit);
            image = read.image;
            // One oversized file is remembered while the search goes on, but matters only if no
            // later file can be read: the first readable one is inserted and the rest are ignored.
            too_large = too_large || read.too_large;
            if (!image.isNull())
                break;
        }
    }
    if (image.isNull()) {
        QMessageBox::information(this, QStringLiteral("Paste image"),
                                 too_large ? QStringLiteral("The image on the clipboard is too large to insert.")
                                           : QStringLiteral("Clipboard has no supported image."));
        return;
    }
    insert_graphic(image);
}

// With nothing selected the flag must stay as it is; otherwise Ctrl+V would pass over a picture
// the user has just copied elsewhere.
void ScreenshotEditor::copy_annotation() {
    if (!canvas_widget->selected())
        return;
    canvas_widget->copy_selected();
    annotation_copy_newer = true;
}

// After Ctrl+C on an annotation, Ctrl+V duplicates it. Once another program copies a picture,
// dataChanged clears the flag and Ctrl+V pastes that picture. If it copied text instead, the
// clipboard has no image and the annotation is pasted again.
void ScreenshotEditor::paste_or_duplicate() {
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!annotation_copy_newer && mime && mime->hasImage() && !QGuiApplication::clipboard()->image().isNull())
        paste_image();
    else
        canvas_widget->paste_selected();
}

// A receiver may delete the window from its slot; close only what still exists.
void ScreenshotEditor::accept() {
    // The guarded pointer turns null when the window is deleted, so after the signal it is the
    // only thing that may be looked at before touching a member. The picture is taken before any
    // receiver runs.
    const QPointer<ScreenshotEditor> self(this);
    emit accepted(QPixmap::fromImage(canvas_widget->result()));
    if (self)
        close();
}

void ScreenshotEditor::cancel() {
    const QPointer<ScreenshotEditor> self(this);
    emit cancelled();
    if (self)
        close();
}

} // namespace vexmira
