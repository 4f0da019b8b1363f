/*
 * Runs the History window: a search field, a table of uploads with previews, and the buttons and
 * menu that act on the selection. A change of the search or of the store leads to refresh, which
 * sets the matching rows, rebuilds _rows_by_url and starts the load timer; when that fires,
 * previews are sought only for rows in or near the viewport. The thumbnail cache answers by URL,
 * and _rows_by_url turns that back into rows. Questions open without blocking, so the work that
 * depends on the answer is handed over as a callback. The destructor waits for running jobs before
 * anything they report to is destroyed.
 */
#include "history/history_window.h"

#include "core/private_fetch.h"
#include "core/service_call.h"
#include "history/history_jobs.h"
#include "history/history_store.h"
#include "history/history_table.h"
#include "history/thumb_delegate.h"
#include "history/thumbnail_cache.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace vexmira {

namespace {

constexpr int LOAD_DELAY_MS = 60;
constexpr int PREPARE_CHUNK = 400; // search texts prepared per idle step
// The same text that the model's set_rows gives a fresh row, so a row that waits again looks like
// one that never loaded.
const QString LOADING = QStringLiteral("Loading…");
const QString UNAVAILABLE = QStringLiteral("Preview unavailable");

// A run of this many characters without a blank cannot be wrapped as plain text: it would run off
// the box's edge.
constexpr int LONGEST_PLAIN_RUN = 200;

// Counts characters since the last blank. A run of 200 still passes as plain text; the 201st makes
// the result true.
bool has_long_run(const QString &text) {
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > LONGEST_PLAIN_RUN)
            return true;
    }
    return false;
}

// Sets a box's text as it is. A text holding a very long word (an address from outside) is shown as
// escaped rich text with invisible break opportunities every few characters of such a word, so that
// it wraps inside the box instead of running off its edge.
void set_box_text(QMessageBox *box, const QString &text) {
    if (!has_long_run(text)) {
        // Set explicitly, because a message box otherwise guesses the format and could read markup
        // in the text as rich text.
        box->setTextFormat(Qt::PlainText);
        box->setText(text);
        return;
    }
    constexpr int BREAK_EVERY = 40;
    QString html;
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        // Rich text treats a bare line break as a blank, so it has to become a tag; every other
        // character is escaped on its own.
        if (c == QLatin1Char('\n'))
            html += QStringLiteral("<br>");
        else
            html += QString(c).toHtmlEscaped();
        // A run of 100 characters gets break points after the 40th and the 80th. The test for run
        // > 0 is needed because a blank sets run to 0, and 0 % 40 is 0 too.
        if (run > 0 && run % BREAK_EVERY == 0)
            html += QStringLiteral("&#8203;"); // a zero-width space
    }
    box->setTextFormat(Qt::RichText);
    box->setText(html);
}

QPushButton *make_button(const QString &text, const char *name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default, so Enter in the search field would otherwise
    // click one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

namespace detail {

// The unit follows the total, not the number shown: 3 of 120 gives "3 of 120 screenshots", and 0
// of 1 gives "0 of 1 screenshot".
QString count_text(int shown, int total, bool searching) {
    const QString unit = total == 1 ? QStringLiteral(" screenshot") : QStringLiteral(" screenshots");
    if (searching)
        return QString::number(shown) + QStringLiteral(" of ") + QString::number(total) + unit;
    return QString::number(total) + unit;
}

// A field with a comma, a quote or a line break is put in quotes with its inner quotes doubled: a
// "b", c becomes "a ""b"", c". Other fields pass unchanged.
QString csv_field(const QString &field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The typed ending wins over the chosen filter: "list.csv" is CSV even under the text filter.
// Under the CSV filter "list" becomes "list.csv" and "list.txt" becomes "list.txt.csv". The bool
// tells whether to write CSV.
std::pair<QString, bool> export_target(const QString &chosen, const QString &filter) {
    const bool ends_csv = chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const bool csv = ends_csv || filter.contains(QStringLiteral("CSV"));
    if (csv && !ends_csv)
        return {chosen + QStringLiteral(".csv"), true};
    return {chosen, csv};
}

} // namespace detail

HistoryWindow::HistoryWindow(HistoryStore *history, const QIcon &icon, const std::optional<QString> &session_token)
    : QDialog(nullptr), store(history), bearer_token(session_token), links(history->base()),
      private_files(std::make_unique<PrivateFolder>()) {
    // Registered so that values of these types can travel through queued signal connections
    // between threads.
    qRegisterMetaType<ServiceReply>();
    qRegisterMetaType<SaveOutcome>();
    // The API pool: downloads and JSON calls, two at a time, in the order they were started.
    api_pool.setMaxThreadCount(2);
    thumb_cache = new ThumbnailCache(store->base(), store->constants(), session_token, this);
    connect(thumb_cache, &ThumbnailCache::ready, this, &HistoryWindow::_on_thumb_ready);
    connect(thumb_cache, &ThumbnailCache::failed, this, &HistoryWindow::_on_thumb_failed);
    connect(thumb_cache, &ThumbnailCache::rest_over, this, &HistoryWindow::_on_thumb_rest_over);

    setWindowTitle(QStringLiteral("Vexmira History"));
    setWindowIcon(icon);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(900, 620);

    // A model and view rather than a widget per cell: the table stays quick with many thousands of
    // entries, while it looks and answers clicks the same way.
    model = new HistoryTableModel(store, this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("table"));
    table->setModel(model);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is 160 pixels high, the thumbnail box plus 10, so no row has to be measured.
    table->verticalHeader()->setDefaultSectionSize(THUMB_H + 10);
    // With rows this tall, scrolling by whole rows would jump; the view moves by pixels instead,
    // 24 for each step of the scroll bar.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalScrollBar()->setSingleStep(24);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setWordWrap(false);
    table->setItemDelegateForColumn(0, new ThumbDelegate(table));
    table->setItemDelegateForColumn(1, new DatesDelegate(table));
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, THUMB_W + 16);
    // Wide enough for every date and time of the column's format, so that no row scrolled in later is
    // clipped (and no row has to be measured).
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(1, DatesDelegate::column_width(table->font()));
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setHighlightSections(false);

    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryWindow::_update_buttons);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryWindow::_load_visible_soon);
    connect(table, &QAbstractItemView::doubleClicked, this, &HistoryWindow::open_selected);

    auto *copy_key = new QShortcut(QKeySequence::Copy, table);
    connect(copy_key, &QShortcut::activated, this, &HistoryWindow::copy_selected);
    auto *delete_key = new QShortcut(QKeySequence::Delete, table);
    connect(delete_key, &QShortcut::activated, this, &HistoryWindow::delete_selected);

    count = new QLabel(this);
    count->setObjectName(QStringLiteral("count"));
    // Where the row is tight (a search among many entries: "2345 of 2345 screenshots"), the count
    // wraps at a blank rather than lose its end under the buttons.
    count->setWordWrap(true);
    btn_link = make_button(QStringLiteral("Link frame…"), "btn_link", this);
    btn_send = make_button(QStringLiteral("Send to my frame"), "btn_send", this);
    btn_open = make_button(QStringLiteral("Open"), "btn_open", this);
    btn_copy = make_button(QStringLiteral("Copy URL"), "btn_copy", this);
    btn_share = make_button(QStringLiteral("Share selected"), "btn_share", this);
    btn_save = make_button(QStringLiteral("Save image…"), "btn_save", this);
    btn_save->setToolTip(QStringLiteral("Save the selected screenshot(s) as picture files on this computer"));
    btn_import_graphic = make_button(QStringLiteral("Import into Editor"), "btn_import_graphic", this);
    btn_delete = make_button(QStringLiteral("Delete"), "btn_delete", this);
    btn_delete->setToolTip(QStringLiteral("Remove the selected screenshot(s) from History (Delete key)"));
    btn_clear = make_button(QStringLiteral("Clear"), "btn_clear", this);
    btn_import_graphic->setEnabled(false);
    connect(btn_link, &QPushButton::clicked, this, &HistoryWindow::_link_clicked);
    connect(btn_send, &QPushButton::clicked, this, &HistoryWindow::_send_clicked);
    connect(btn_open, &QPushButton::clicked, this, &HistoryWindow::open_selected);
    connect(btn_share, &QPushButton::clicked, this, &HistoryWindow::share_selected);
    connect(btn_save, &QPushButton::clicked, this, &HistoryWindow::save_images);
    connect(btn_import_graphic, &QPushButton::clicked, this, &HistoryWindow::import_selected_into_editor);
    connect(btn_copy, &QPushButton::clicked, this, &HistoryWindow::copy_selected);
    connect(btn_delete, &QPushButton::clicked, this, &HistoryWindow::delete_selected);
    connect(btn_clear, &QPushButton::clicked, this, &HistoryWindow::clear);

    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &HistoryWindow::_context_menu);

    // The buttons need no more than their texts and a little room: the style's wider minimum would make the
    // row, and so the window, wider than the window's own size. (Their first texts are their longest.)
    for (QPushButton *b : {btn_link, btn_send, btn_open, btn_copy, btn_share, btn_save, btn_import_graphic, btn_delete,
                           btn_clear})
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 8);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(count);
    buttons->addSpacing(12);
    buttons->addWidget(btn_link);
    buttons->addStretch(1);
    for (QPushButton *b :
         {btn_send, btn_open, btn_copy, btn_share, btn_save, btn_import_graphic, btn_delete, btn_clear})
        buttons->addWidget(b);

    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QStringLiteral("Search screenshots — text, URL, or date/time"));
    search->setClearButtonEnabled(true);
    // Emitted for each keystroke and also by the clear button, so the table follows the text at
    // once; the model's reuse of the last matches keeps this quick.
    connect(search, &QLineEdit::textChanged, this, &HistoryWindow::refresh);

    auto *layout = new QVBoxLayout(this);
    // The window keeps the size it is given: a longer count while searching does not widen it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(search);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);

    _load_timer = new QTimer(this);
    _load_timer->setSingleShot(true);
    _load_timer->setInterval(LOAD_DELAY_MS);
    connect(_load_timer, &QTimer::timeout, this, &HistoryWindow::_load_visible);

    // The search texts are prepared a few at a time while the event loop is idle, so that the first
    // keystroke does not pay for all of them.
    _prepare_timer = new QTimer(this);
    _prepare_timer->setInterval(0);
    connect(_prepare_timer, &QTimer::timeout, this, &HistoryWindow::_prepare_search_some);

    // The model has to forget its derived texts before refresh searches them, or the new rows
    // would be matched against old entries. A hidden window does not prepare search texts;
    // showEvent starts that timer later.
    connect(store, &HistoryStore::changed, this, [this] {
        model->entries_changed();
        refresh();
        if (isVisible())
            _prepare_timer->start();
    });
    _rebuild_frame_menus();
    // Comes last because it uses the search field, the count label, the buttons and the load
    // timer.
    refresh();
}

void HistoryWindow::remove_leftover_pictures() {
    PrivateFolder().remove_leftovers();
}

HistoryWindow::~HistoryWindow() {
    // Jobs hand their results to carriers owned here: stop the downloads and let the jobs finish first.
    stopping->store(true);
    api_pool.waitForDone();
    // The editors opened here go before the window's members do; their temporary files go with them.
    const QHash<QWidget *, QString> editors = std::exchange(_editors, {});
    for (auto it = editors.begin(); it != editors.end(); ++it) {
        // Cuts the editor's signals to this window, whose destruction has already begun. The file
        // is removed only after the editor that was opened on it is gone.
        it.key()->disconnect(this);
        delete it.key();
        QFile::remove(it.value());
    }
}

void HistoryWindow::set_session_token(const std::optional<QString> &token) {
    bearer_token = token;
    // Previews refused only because nobody was signed in are asked for again.
    const QStringList retry = thumb_cache->set_session_token(token);
    for (const QString &url : retry) {
        // One URL can stand in several rows, and all of them go back to waiting. Only the text is
        // set here; the request itself comes from the load timer, and then only for rows near the
        // viewport.
        for (int row : _rows_by_url.value(url)) {
            if (row < model->rowCount() && !model->has_pixmap(row))
                model->set_status(row, LOADING);
        }
    }
    if (!retry.isEmpty())
        _load_visible_soon();
    // What may be shared depends on being signed in.
    _update_buttons();
}

// Reads the addresses from the store, so the store's set_constants has to be called first. The
// refresh drops every row's pixmap and has the visible previews looked up again.
void HistoryWindow::service_moved() {
    thumb_cache->set_addresses(store->constants());
    refresh();
}

void HistoryWindow::refresh() {
    // The model's search texts are lower case and its matching expects a trimmed, lower-case
    // query; a query of blanks alone therefore shows everything.
    const QString query = search->text().trimmed().toLower();
    model->set_rows(model->matching(query));
    // Holds row numbers, so it is rebuilt right after set_rows. A URL that was recorded twice
    // lists both of its rows.
    _rows_by_url.clear();
    const int rows = model->rowCount();
    for (int r = 0; r < rows; ++r)
        _rows_by_url[model->url(r)].append(r);
    const QString counted = detail::count_text(rows, int(store->entries().size()), !query.isEmpty());
    count->setText(counted);
    // The plain count always has room for one line; only a search's longer count may wrap.
    count->setWordWrap(!query.isEmpty());
    // Rows keep their selection while their entries change, so the selected URLs can differ
    // although no selection signal came.
    _update_buttons();
    _load_visible_soon();
}

void HistoryWindow::show_front() {
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void HistoryWindow::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    _load_visible_soon();
    _prepare_timer->start();
}

void HistoryWindow::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // A taller window uncovers rows without any scrolling, so their previews have to be asked for
    // here.
    _load_visible_soon();
}

// The timer has a zero interval and would keep the event loop busy for good if it were not stopped
// once every text is ready.
void HistoryWindow::_prepare_search_some() {
    if (!model->prepare_some(PREPARE_CHUNK))
        _prepare_timer->stop();
}

QStringList HistoryWindow::_selected_urls() const {
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows(0))
        rows << index.row();
    // The selection model does not promise row order. Sorting makes copied links follow the table
    // from top to bottom; a URL selected in two rows appears twice.
    std::sort(rows.begin(), rows.end());
    QStringList urls;
    urls.reserve(rows.size());
    for (int r : rows)
        urls << model->url(r);
    return urls;
}

// Decides in three steps: an empty selection or one foreign URL disables sharing at once, then
// each object URL is checked for a stored link, and last the sign-in counts if a link is lacking.
// A URL that already is a share link needs nothing more.
ShareState HistoryWindow::share_state(const QStringList &urls) const {
    if (urls.isEmpty())
        return {false, QStringLiteral("Select one or more Vexmira Cloud screenshots to share.")};
    const HistoryConstants &c = store->constants();
    QSet<QString> objects;
    for (const QString &url : urls) {
        if (url.startsWith(c.CLOUD_SCREENSHOT_PREFIX))
            objects.insert(url);
        else if (!url.startsWith(c.VEXMIRA_SHARE_PREFIX))
            return {false, QStringLiteral("Share Selected works with Vexmira Cloud screenshots.")};
    }
    // An object URL needs sign-in unless its newest entry already holds a share link.
    bool needs_sign_in = false;
    if (!objects.isEmpty()) {
        QSet<QString> seen;
        // The entries run from newest to oldest, so the first one met for a URL decides, and seen
        // keeps older duplicates from being asked. The walk ends early once every object is
        // settled or one lacks a link.
        for (const HistoryEntry &entry : store->entries()) {
            const QString url = entry_url(entry);
            if (!objects.contains(url) || seen.contains(url))
                continue;
            seen.insert(url);
            if (!entry_text(entry, "share_url").trimmed().startsWith(c.VEXMIRA_SHARE_PREFIX)) {
                needs_sign_in = true;
                break;
            }
            if (seen.size() == objects.size())
                break;
        }
        // Selected objects without an entry in the store have no stored link either: with two
        // objects and one seen, sign-in is needed.
        needs_sign_in = needs_sign_in || seen.size() < objects.size();
    }
    // An empty token counts as signed out, just like an absent one.
    const bool signed_in = bearer_token && !bearer_token->isEmpty();
    if (needs_sign_in && !signed_in)
        return {false, QStringLiteral("Sign in to create public links for the selected screenshots.")};
    return {true, QStringLiteral("Create or reuse public share links for the selected screenshots and copy "
                                 "all links to the clipboard.")};
}

void HistoryWindow::_update_buttons() {
    const QStringList urls = _selected_urls();
    const bool selection = !urls.isEmpty();
    btn_open->setEnabled(selection);
    btn_copy->setEnabled(selection);
    btn_save->setEnabled(selection);
    btn_delete->setEnabled(selection);
    btn_clear->setEnabled(!store->entries().empty());
    const ShareState share = share_state(urls);
    btn_share->setEnabled(share.enabled);
    btn_share->setToolTip(share.tooltip);
    const bool linked = !links.items().empty();
    btn_send->setEnabled(selection && linked);
    btn_send->setToolTip(linked ? QString()
                                : QStringLiteral("Link a frame first: touch your frame in Second Life for a code."));
    // A job that runs keeps its button: one click, one job.
    const std::pair<QPushButton *, const QString *> busy[] = {
        {btn_save, &_save_busy}, {btn_share, &_share_busy}, {btn_send, &_send_busy}};
    // The text doubles as the flag: empty means that no job runs. This loop comes last so that it
    // overrides the states set from the selection above.
    for (const auto &[button, text] : busy) {
        if (text->isEmpty())
            continue;
        button->setEnabled(false);
        button->setText(*text);
    }
}

void HistoryWindow::_context_menu(const QPoint &pos) {
    const QModelIndex at = table->indexAt(pos);
    // A right click on an unselected row selects that row alone, while one inside a selection
    // keeps it, so the menu can act on several rows.
    if (at.isValid() && !table->selectionModel()->isSelected(model->index(at.row(), 0)))
        table->selectionModel()->setCurrentIndex(model->index(at.row(), 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const bool selection = table->selectionModel()->hasSelection();
    QMenu menu(this);
    QAction *open = menu.addAction(QStringLiteral("Open"));
    QAction *copy = menu.addAction(QStringLiteral("Copy URL"));
    QAction *share = menu.addAction(QStringLiteral("Share selected"));
    QAction *save = menu.addAction(QStringLiteral("Save image…"));
    menu.addSeparator();
    QAction *remove = menu.addAction(QStringLiteral("Delete"));
    menu.addSeparator();
    QAction *exporting = menu.addAction(QStringLiteral("Export list of links…"));
    open->setEnabled(selection);
    // Taken from the button, which already accounts for the kind of URLs, the sign-in and a
    // running share job.
    share->setEnabled(btn_share->isEnabled());
    save->setEnabled(selection && _save_busy.isEmpty());
    copy->setEnabled(selection);
    remove->setEnabled(selection);
    // The export writes the whole history, so it depends on the store and not on the selection.
    exporting->setEnabled(!store->entries().empty());
    connect(open, &QAction::triggered, this, &HistoryWindow::open_selected);
    connect(share, &QAction::triggered, this, &HistoryWindow::share_selected);
    connect(save, &QAction::triggered, this, &HistoryWindow::save_images);
    connect(copy, &QAction::triggered, this, &HistoryWindow::copy_selected);
    connect(remove, &QAction::triggered, this, &HistoryWindow::delete_selected);
    connect(exporting, &QAction::triggered, this, &HistoryWindow::export_list);
    // exec returns only after the menu has closed, which is why the menu can live on the stack.
    // The position is in viewport coordinates, so the viewport has to map it.
    menu.exec(table->viewport()->mapToGlobal(pos));
}

void HistoryWindow::copy_selected() {
    const QStringList urls = _selected_urls();
    // Without a selection the clipboard keeps what it holds.
    if (!urls.isEmpty())
        QGuiApplication::clipboard()->setText(urls.join(QLatin1Char('\n')));
}

void HistoryWindow::_confirm(const QString &title, const QString &text, std::function<void()> on_yes) {
    _question(QMessageBox::Warning, title, text, std::move(on_yes));
}

void HistoryWindow::_ask(const QString &title, const QString &text, std::function<void()> on_yes) {
    _question(QMessageBox::Question, title, text, std::move(on_yes));
}

// Returns as soon as the box is open; on_yes runs later, and only for Yes. Callers therefore have
// to capture by value whatever the action needs.
void HistoryWindow::_question(int icon, const QString &title, const QString &text, std::function<void()> on_yes) {
    auto *box = new QMessageBox(QMessageBox::Icon(icon), title, QString(), QMessageBox::Yes | QMessageBox::No, this);
    // Enter pressed without reading then declines, which matters because these questions come
    // before deletions.
    box->setDefaultButton(QMessageBox::No);
    set_box_text(box, text);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    _dialogs.insert(box);
    // The box leaves _dialogs before on_yes runs, since that action may open a box of its own.
    // With this window as the context object, nothing is called after the window is gone.
    connect(box, &QDialog::finished, this, [this, box, on_yes = std::move(on_yes)] {
        _dialogs.remove(box);
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            on_yes();
    });
    box->open();
}

void HistoryWindow::_warn(const QString &title, const QString &text) {
    _show_box(QMessageBox::Warning, title, text);
}

void HistoryWindow::_inform(const QString &title, const QString &text) {
    _show_box(QMessageBox::Information, title, text);
}

void HistoryWindow::_show_box(int icon, const QString &title, const QString &text) {
    auto *box = new QMessageBox(QMessageBox::Icon(icon), title, QString(), QMessageBox::Ok, this);
    set_box_text(box, text);
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself after closing, so its pointer is taken out of _dialogs when it
    // finishes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    _dialogs.insert(box);
    connect(box, &QDialog::finished, this, [this, box] { _dialogs.remove(box); });
    box->open();
}

// An empty error means that the store has already emitted changed and the table was refreshed
// through it, so nothing is left to do.
void HistoryWindow::_store_result(const QString &error) {
    if (error.isEmpty())
        return;
    // The list in memory changed but the file did not, and the store sent no signal: show what the list
    // now holds and say that it was not saved.
    model->entries_changed();
    refresh();
    _warn(QStringLiteral("Vexmira History"), QStringLiteral("The history could not be saved.\n\n") + error);
}

void HistoryWindow::clear() {
    const int n = int(store->entries().size());
    if (n == 0)
        return;
    // The second placeholder adds the plural: one entry gives "ALL 1 screenshot", three give "ALL
    // 3 screenshots".
    const QString text = QStringLiteral("Remove ALL %1 screenshot%2 from Vexmira History?\n\n"
                                        "This removes only this computer's local History entries and previews.\n"
                                        "Your Vexmira Cloud screenshots and existing share links are not deleted.")
                             .arg(n)
                             .arg(n == 1 ? QString() : QStringLiteral("s"));
    _confirm(QStringLiteral("Clear history"), text, [this] {
        thumb_cache->clear();
        _store_result(store->clear().error);
    });
}

void HistoryWindow::delete_selected() {
    const QStringList urls = _selected_urls();
    if (urls.isEmpty())
        return;
    const QString object = urls.size() == 1 ? QStringLiteral("this screenshot")
                                            : QStringLiteral("these %1 screenshots").arg(urls.size());
    const QString text = QStringLiteral("Remove %1 from Vexmira History?\n\nThis cannot be undone.\n"
                                        "(This removes only the local History entry; it does not revoke an "
                                        "existing Vexmira share link.)")
                             .arg(object);
    // The URLs are copied into the callback, so the answer applies to the rows named in the
    // question even if the selection has changed since. The store removes by URL, so other entries
    // with the same URL go too, including those a search hides.
    _confirm(QStringLiteral("Delete from history"), text, [this, urls] {
        thumb_cache->forget(urls);
        _store_result(store->remove(urls).error);
    });
}

void HistoryWindow::export_list() {
    const QString proposal = QDir(QDir::homePath())
                                 .filePath(QStringLiteral("vexmira-history_") +
                                           QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                           QStringLiteral(".txt"));
    QString filter;
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export list of links"), proposal,
                                     QStringLiteral("Text file (*.txt);;CSV file (*.csv)"), &filter);
    if (chosen.isEmpty())
        return;
    // The dialog may return a name without an ending, so both the path and the format are settled
    // here before any bytes are built.
    const auto [path, csv] = detail::export_target(chosen, filter);
    // Text exports end their lines the platform's way; CSV rows always end in CR LF.
    const QByteArray line_end = QSysInfo::kernelType() == QLatin1String("winnt") ? "\r\n" : "\n";
    QByteArray bytes;
    if (csv)
        bytes += "time,url\r\n";
    // Goes through the whole store, newest first, whatever the search shows. A text line is the
    // time, two blanks and the URL; a CSV row is the two quoted-if-needed fields.
    for (const HistoryEntry &entry : store->entries()) {
        const QString time = entry_text(entry, "time");
        const QString url = entry_url(entry);
        if (csv)
            bytes += (detail::csv_field(time) + QLatin1Char(',') + detail::csv_field(url)).toUtf8() + "\r\n";
        else
            bytes += (time + QStringLiteral("  ") + url).toUtf8() + line_end;
    }
    // Written to a new file beside it and moved over it at the end: a failure leaves what was there.
    if (const QString error = replace_with_bytes(path, bytes); !error.isEmpty())
        _warn(QStringLiteral("Export failed"), error);
}

// Starting a running timer sets it back to its full 60 ms, so a burst of scrolling, resizing or
// typing ends in one load after the last event.
void HistoryWindow::_load_visible_soon() {
    _load_timer->start();
}

// Returns the first and last row to load, both included, with two extra rows above and three
// below: rows 10 to 14 of 100 give 8 to 17. An empty table gives 0 and -1, so a loop up to the
// last row does not run.
std::pair<int, int> HistoryWindow::_load_range() const {
    const int rows = model->rowCount();
    if (rows == 0)
        return {0, -1};
    int first = table->rowAt(0);
    int last = table->rowAt(table->viewport()->height() - 1);
    // rowAt answers -1 where there is no row. At the bottom that means the rows end above the
    // viewport's edge, so the last row is taken.
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    return {std::max(0, first - 2), std::min(rows - 1, last + 3)};
}

void HistoryWindow::_load_visible() {
    const auto [first, last] = _load_range();
    for (int r = first; r <= last; ++r)
        _ensure_thumb(r);
}

// Tries the cheapest source first: a pixmap already in the row, then the cached file, then a
// request. A URL the cache counts as bad is not requested, only marked.
void HistoryWindow::_ensure_thumb(int row) {
    if (row < 0 || row >= model->rowCount() || model->has_pixmap(row))
        return;
    const QString url = model->url(row);
    const QString path = thumb_cache->path_for(url);
    QPixmap pixmap;
    // A file that exists but does not load as a picture falls through to the checks below, as if
    // it were absent.
    if (QFileInfo::exists(path) && pixmap.load(path) && !pixmap.isNull()) {
        model->set_pixmap(row, pixmap);
        return;
    }
    if (thumb_cache->is_bad(url))
        model->set_status(row, UNAVAILABLE);
    else
        thumb_cache->request(url);
}

void HistoryWindow::_on_thumb_ready(const QString &url) {
    // An answer can arrive after its entry was deleted or filtered out; value then returns an
    // empty list and nothing happens.
    for (int row : _rows_by_url.value(url)) {
        if (row >= model->rowCount() || model->has_pixmap(row))
            continue;
        QPixmap pixmap;
        // A file that was announced but does not load is not asked for again.
        if (pixmap.load(thumb_cache->path_for(url)) && !pixmap.isNull())
            model->set_pixmap(row, pixmap);
        else
            model->set_status(row, UNAVAILABLE);
    }
}

void HistoryWindow::_on_thumb_rest_over(const QString &url) {
    const auto [first, last] = _load_range();
    bool asked = false;
    for (int row : _rows_by_url.value(url)) {
        if (row >= model->rowCount() || model->has_pixmap(row))
            continue;
        // Every row of the address waits again; the rows out of sight ask when they are scrolled in.
        model->set_status(row, LOADING);
        // One request serves all rows of the URL, because the answer comes back by URL and
        // _on_thumb_ready fills each of them.
        if (!asked && row >= first && row <= last) {
            _ensure_thumb(row);
            asked = true;
        }
    }
}

// Changes only the text. Whether the URL is asked for again when the row next scrolls into range
// is decided by is_bad in _ensure_thumb.
void HistoryWindow::_on_thumb_failed(const QString &url) {
    for (int row : _rows_by_url.value(url)) {
        if (row < model->rowCount())
            model->set_status(row, UNAVAILABLE);
    }
}

} // namespace vexmira
