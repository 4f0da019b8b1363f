/*
 * Drives the Cloud window: it lists the account's files, shows the storage used, previews rows
 * under the pointer and starts the work behind the buttons. Calls go out through request, fetch or
 * fetch_preview as jobs on one thread pool, and each answer returns to the GUI thread through a
 * carrier owned by the window. A listing ends in `files`, whose index is also the table's row, and
 * both the selection and the hover preview rely on that match. The session token is copied into
 * each call, so that a refusal can be matched with the session it belongs to.
 */
#include "cloud/cloud_manager.h"

#include "cloud/cloud_names.h"
#include "cloud/cloud_table.h"
#include "cloud/local_pane.h"
#include "cloud/upload_worker.h"
#include "core/app_info.h"
#include "editor/screenshot_editor.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vexmira {

namespace {

// Where the window's downloads wait: a folder of this user's cache folder (apart from the History
// window's private pictures), else the shared temporary folder.
QString downloads_parent() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return {};
    const QString parent = QDir(cache).filePath(QStringLiteral("cloud-downloads"));
    // mkpath also succeeds when the folder already exists, so an empty result means that it could
    // not be made.
    return QDir().mkpath(parent) ? parent : QString();
}

constexpr int POOL_THREADS = 3;
constexpr int HOVER_DELAY_MS = 250;
constexpr int PREVIEW_WIDTH = 330;
constexpr int PREVIEW_HEIGHT = 235;
// What the hover cache may hold: some 60 previews of 314×219 pixels.
constexpr qsizetype HOVER_CACHE_BYTES = 16 * 1024 * 1024;
} // namespace

CloudFileManagerWindow::CloudFileManagerWindow(ServiceConfig config_, const QIcon &icon,
                                               std::optional<QString> token, QWidget *parent)
    : QDialog(parent), config(std::move(config_)), session_token(std::move(token)),
      downloads(downloads_parent()), hover_cache(HOVER_CACHE_BYTES) {
    // Results cross from pool threads in queued signals, which need their argument types
    // registered with Qt.
    qRegisterMetaType<ServiceReply>();
    qRegisterMetaType<FetchResult>();
    qRegisterMetaType<PreviewResult>();
    // Three calls run at a time, and further ones wait in the pool's queue.
    pool.setMaxThreadCount(POOL_THREADS);
    hover_timer.setSingleShot(true);
    hover_timer.setInterval(HOVER_DELAY_MS);
    connect(&hover_timer, &QTimer::timeout, this, &CloudFileManagerWindow::hover_timeout);
    setWindowIcon(icon);
    setWindowTitle(APP_NAME + QStringLiteral(" Cloud File Manager"));
    // Replaces the dialog's usual flags to make it an independent window with minimize and
    // maximize buttons.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Creates the widgets, so it must run before update_buttons, which uses the button pointers
    // without a test.
    build();
    resize(1400, 760);
    update_buttons();
}

// Works through a temporary PrivateFolder over the same parent folder as `downloads`, so the
// member itself is not touched.
void CloudFileManagerWindow::remove_leftover_downloads() {
    PrivateFolder(downloads_parent()).remove_leftovers();
}

CloudFileManagerWindow::~CloudFileManagerWindow() {
    // Jobs hand their results to carriers owned here: let them finish first.
    pool.waitForDone();
    for (UploadWorker *worker : std::as_const(upload_workers)) {
        // Disconnected before the wait, so that a worker that ends now cannot call into a window
        // that is being destroyed.
        worker->disconnect(this);
        worker->wait();
    }
}

void CloudFileManagerWindow::build() {
    auto *layout = new QVBoxLayout(this);

    auto *summary = new QHBoxLayout;
    plan_label = new QLabel(QStringLiteral("Plan: —"), this);
    // The plan's name comes from the service: it is shown as text, never as markup.
    plan_label->setTextFormat(Qt::PlainText);
    storage_label = new QLabel(QStringLiteral("Storage: —"), this);
    files_label = new QLabel(QStringLiteral("Files: —"), this);
    summary->addWidget(plan_label);
    summary->addSpacing(18);
    summary->addWidget(storage_label);
    summary->addSpacing(18);
    summary->addWidget(files_label);
    summary->addStretch(1);
    layout->addLayout(summary);

    storage_bar = new QProgressBar(this);
    // With 10000 steps, one step is 0.01 % of the bar.
    storage_bar->setRange(0, 10000);
    storage_bar->setValue(0);
    storage_bar->setFormat(QStringLiteral("0% used"));
    storage_bar->setTextVisible(true);
    layout->addWidget(storage_bar);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    local_pane = new LocalPane(splitter);
    auto *cloud_pane = new QWidget(splitter);
    auto *cloud_layout = new QVBoxLayout(cloud_pane);
    cloud_layout->setContentsMargins(6, 0, 0, 0);
    auto *cloud_title = new QLabel(QStringLiteral("My Vexmira Cloud"), cloud_pane);
    cloud_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    cloud_layout->addWidget(cloud_title);
    search = new QLineEdit(cloud_pane);
    search->setPlaceholderText(QStringLiteral("Search My Vexmira Cloud…"));
    search->setClearButtonEnabled(true);
    cloud_layout->addWidget(search);
    table = new CloudTableWidget(cloud_pane);
    cloud_layout->addWidget(table, 1);
    splitter->addWidget(local_pane);
    splitter->addWidget(cloud_pane);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({430, 900});
    layout->addWidget(splitter, 1);

    // As a child of the viewport the label floats above the cells, and place_preview can use
    // column positions as its coordinates directly.
    preview = new QLabel(table->viewport());
    preview->setFixedSize(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    preview->setAlignment(Qt::AlignCenter);
    // Without this, a label appearing under the pointer would take the mouse from the viewport.
    // The Leave event would hide it again, and the preview would flicker.
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    preview->setStyleSheet(QStringLiteral("background: rgba(250, 250, 250, 245); border: 2px solid #707070; "
                                          "border-radius: 8px; padding: 6px; color: #555; font-weight: 600;"));
    preview->hide();

    auto *actions = new QHBoxLayout;
    auto make = [this, actions](const QString &text) {
        auto *b = new QPushButton(text, this);
        // Enter in the search field would otherwise click one of the dialog's auto-default
        // buttons.
        b->setAutoDefault(false);
        actions->addWidget(b);
        return b;
    };
    refresh_button = make(QStringLiteral("Refresh"));
    actions->addStretch(1);
    open_button = make(QStringLiteral("Open"));
    import_button = make(QStringLiteral("Import into Editor"));
    save_button = make(QStringLiteral("Save As..."));
    rename_button = make(QStringLiteral("Rename"));
    share_button = make(QStringLiteral("Share"));
    revoke_button = make(QStringLiteral("Revoke Share"));
    delete_button = make(QStringLiteral("Delete from Cloud"));
    QPushButton *close_button = make(QStringLiteral("Close"));
    layout->addLayout(actions);

    connect(refresh_button, &QPushButton::clicked, this, &CloudFileManagerWindow::refresh);
    connect(open_button, &QPushButton::clicked, this, &CloudFileManagerWindow::open_selected);
    connect(import_button, &QPushButton::clicked, this, &CloudFileManagerWindow::import_selected_into_editor);
    connect(save_button, &QPushButton::clicked, this, &CloudFileManagerWindow::save_selected);
    connect(rename_button, &QPushButton::clicked, this, &CloudFileManagerWindow::rename_selected);
    connect(share_button, &QPushButton::clicked, this, &CloudFileManagerWindow::share_selected);
    connect(revoke_button, &QPushButton::clicked, this, &CloudFileManagerWindow::revoke_selected);
    connect(delete_button, &QPushButton::clicked, this, &CloudFileManagerWindow::delete_selected);
    // Close hides the window without destroying it, so running jobs and the loaded listing are
    // kept.
    connect(close_button, &QPushButton::clicked, this, &QWidget::hide);

    connect(search, &QLineEdit::textChanged, this, &CloudFileManagerWindow::search_changed);
    connect(table, &QTableWidget::itemSelectionChanged, this, &CloudFileManagerWindow::update_buttons);
    connect(table, &QTableWidget::cellEntered, this, [this](int row, int) { cell_entered(row); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { open_selected(); });
    connect(table, &CloudTableWidget::rename_requested, this, &CloudFileManagerWindow::rename_selected);
    connect(table, &CloudTableWidget::local_files_dropped, this, &CloudFileManagerWindow::upload_local_files);
    connect(local_pane, &LocalPane::cloud_file_dropped, this, &CloudFileManagerWindow::download_cloud_file);
    // A window opened from the local pane changes nothing in the Cloud listing, so its closing
    // brings this window back without a refresh.
    connect(local_pane, &LocalPane::window_opened, this,
            [this](QWidget *window) { track_window(window, false); });
    // Leave and Resize are needed from the viewport, which covers the cells, and not from the
    // table around it.
    table->viewport()->installEventFilter(this);
}

// Stores the token and starts no refresh. Calls already on their way keep the copy they were
// given.
void CloudFileManagerWindow::set_session_token(const std::optional<QString> &token) {
    session_token = token;
}

void CloudFileManagerWindow::show_front() {
    show();
    raise();
    activateWindow();
    if (session_token && !session_token->isEmpty())
        refresh();
    else
        inform(QStringLiteral("Vexmira Cloud"),
               QStringLiteral("Please sign in to your Vexmira account to view your Cloud files."));
}

void CloudFileManagerWindow::refresh() {
    if (!session_token || session_token->isEmpty())
        return;
    // Turned on again by listing_done, with the newest listing's answer, whether it succeeded or
    // failed.
    refresh_button->setEnabled(false);
    // Refreshes may overlap (two uploads ending together, Refresh during an action's refresh): only the
    // answers to the newest one are used, so an older listing never replaces a newer one.
    const quint64 serial = ++refresh_serial;
    request("GET", QStringLiteral("/v1/cloud/files"), std::nullopt, [this, serial](const ServiceReply &reply) {
        if (serial == refresh_serial)
            listing_done(reply);
    });
    request("GET", QStringLiteral("/v1/cloud/storage"), std::nullopt, [this, serial](const ServiceReply &reply) {
        if (serial == refresh_serial)
            storage_done(reply);
    });
}

// A null `editor` clears the target, and update_buttons then turns the import button off.
void CloudFileManagerWindow::set_graphic_import_target(ScreenshotEditor *editor) {
    import_target = editor;
    import_target_set = editor != nullptr;
    update_buttons();
    show_front();
}

// Returns false after a warning if nothing was sent, and `done` is then not called. True means
// that the job was queued and that `done` follows later on the GUI thread.
bool CloudFileManagerWindow::request(const QByteArray &method, const QString &path, std::optional<Json> body,
                                     RequestDone done) {
    if (!session_token || session_token->isEmpty()) {
        warn(QStringLiteral("Vexmira Cloud"), QStringLiteral("Please sign in to your Vexmira account first."));
        return false;
    }
    if (path.isEmpty()) {
        warn(QStringLiteral("Vexmira Cloud"), QStringLiteral("This Cloud file has no usable object ID."));
        return false;
    }
    auto *carrier = new RequestCarrier;
    // Parented to the window, which waits for the pool before its children are destroyed, so a
    // running job does not lose its carrier.
    carrier->setParent(this);
    pending_calls.insert(carrier);
    // A copy, because `session_token` may be replaced by a new sign-in before the answer arrives.
    const QString sent_token = *session_token;
    connect(carrier, &RequestCarrier::done, this, [this, carrier, done, sent_token](const ServiceReply &reply) {
        pending_calls.remove(carrier);
        // This runs inside the carrier's own signal, so deleting it at once would destroy the
        // sender during the emission.
        carrier->deleteLater();
        // Comes before `done`, so even an answer that `done` drops, such as that of an overtaken
        // refresh, can end the session.
        if (reply.status == 401)
            token_refused(sent_token);
        done(reply);
    });
    pool.start(new RequestJob(cloud_call(config, method, path, sent_token, body), carrier));
    return true;
}

// Unlike request, it returns nothing and reports each failure through `done`. If no download path
// can be made, `done` is called before this method returns; otherwise it runs after the job.
void CloudFileManagerWindow::fetch(const QString &object_id, FetchDone done, bool to_disk) {
    QString destination;
    if (to_disk) {
        FetchResult refused;
        destination = downloads.new_file_path(QStringLiteral("download-"), QString(), &refused.error);
        if (destination.isEmpty()) {
            done(refused);
            return;
        }
    }
    auto *carrier = new FetchCarrier;
    carrier->setParent(this);
    pending_calls.insert(carrier);
    // There is no sign-in check here: without a session the fetch goes out with an empty token,
    // and the refusal comes back in the result.
    const QString sent_token = session_token.value_or(QString());
    connect(carrier, &FetchCarrier::done, this, [this, carrier, done, sent_token](const FetchResult &result) {
        pending_calls.remove(carrier);
        carrier->deleteLater();
        if (result.unauthorized)
            token_refused(sent_token);
        done(result);
    });
    // An empty `destination`, the case when `to_disk` is false, makes the job keep the file in
    // memory.
    pool.start(new PrivateImageJob(config, object_id, sent_token, carrier, destination));
}

void CloudFileManagerWindow::fetch_preview(const QString &object_id, PreviewDone done) {
    auto *carrier = new PreviewCarrier;
    carrier->setParent(this);
    pending_calls.insert(carrier);
    const QString sent_token = session_token.value_or(QString());
    connect(carrier, &PreviewCarrier::done, this, [this, carrier, done, sent_token](const PreviewResult &result) {
        pending_calls.remove(carrier);
        carrier->deleteLater();
        if (result.unauthorized)
            token_refused(sent_token);
        done(result);
    });
    // The label's 2 px border and 6 px padding take 8 px on each side, 16 in all, so the image is
    // asked for at 314×219 to fit inside 330×235.
    pool.start(new PreviewJob(config, object_id, sent_token, QSize(PREVIEW_WIDTH - 16, PREVIEW_HEIGHT - 16), carrier));
}

void CloudFileManagerWindow::token_refused(const QString &sent_token) {
    // Only a refusal of the session held now ends it: a request sent without a token, or with a token
    // that a newer sign-in has replaced meanwhile, says nothing about the current session.
    if (!sent_token.isEmpty() && session_token && *session_token == sent_token)
        emit session_rejected();
}

void CloudFileManagerWindow::listing_done(const ServiceReply &reply) {
    // Done before the checks, so that a failed listing leaves Refresh usable, even while the
    // warning box is open.
    refresh_button->setEnabled(true);
    if (reply.status != 200 || !reply.ok()) {
        const QString error = reply.error();
        warn(QStringLiteral("Vexmira Cloud"),
             error.isEmpty() ? QStringLiteral("Could not load your Cloud files.") : error);
        // On failure `files` and the table both keep the previous listing, so they still match.
        return;
    }
    const Json *list = reply.find("files");
    // A missing "files" member, or one that is not an array, counts as an empty list.
    files = list && list->is_array() ? *list : Json::array();
    // Rows must stand in the order of `files`, because selected_file and cell_entered use the row
    // as an index into it.
    table->fill(files);
    files_label->setText(QStringLiteral("Files: %1").arg(files.size()));
    // The new rows need the search applied again. This also drops the hover state and updates the
    // buttons, which still refer to the old rows.
    search_changed(search->text());
    emit files_listed();
}

// A failure is silent and leaves the last figures on show, since a failed listing already warns
// the user.
void CloudFileManagerWindow::storage_done(const ServiceReply &reply) {
    if (reply.status != 200 || !reply.ok())
        return;
    const QString plan = reply.text("plan");
    plan_label->setText(QStringLiteral("Plan: ") + (plan.isEmpty() ? QStringLiteral("—") : plan));
    // A member missing from the reply becomes a null Json, so the helpers that format the figures
    // have to accept null.
    const auto member = [&reply](const char *key) {
        const Json *v = reply.find(key);
        return v ? *v : Json();
    };
    storage_label->setText(QStringLiteral("Storage: %1 of %2")
                               .arg(human_bytes(member("used_bytes")), human_bytes(member("quota_bytes"))));
    storage_bar->setValue(storage_bar_value(member("percent_used")));
    storage_bar->setFormat(storage_bar_text(member("percent_used")));
}

void CloudFileManagerWindow::search_changed(const QString &text) {
    table->apply_search(text);
    forget_hover();
    update_buttons();
}

// The selection holds cells, not rows, and may span several rows. The topmost one counts: with
// cells selected in rows 7 and 3, the record of row 3 is returned.
std::optional<Json> CloudFileManagerWindow::selected_file() const {
    const QList<QTableWidgetItem *> items = table->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    int row = items.first()->row();
    for (const QTableWidgetItem *item : items)
        row = std::min(row, item->row());
    if (row < 0 || std::size_t(row) >= files.size())
        return std::nullopt;
    // Returned as a copy, which stays usable when a refresh replaces `files`.
    return files[std::size_t(row)];
}

// The comparison is exact, so a missing type or one in another letter case is not a screenshot.
bool CloudFileManagerWindow::is_screenshot(const Json &record) {
    return json_text(record, "object_type") == QLatin1String("SCREENSHOT");
}

void CloudFileManagerWindow::update_buttons() {
    const std::optional<Json> file = selected_file();
    const bool screenshot = file && is_screenshot(*file);
    // The member is looked up after the key is known to exist. `shared` points into the local copy
    // `file` and is valid as long as that copy is.
    const Json *shared = file && file->is_object() && file->contains("shared") ? &(*file)["shared"] : nullptr;
    open_button->setEnabled(screenshot);
    save_button->setEnabled(screenshot);
    rename_button->setEnabled(screenshot);
    share_button->setEnabled(screenshot);
    import_button->setEnabled(screenshot && import_target_set);
    // Needs a real boolean true: the number 1 or the text "true" leaves the button off.
    revoke_button->setEnabled(screenshot && shared && shared->is_boolean() && shared->get<bool>());
    // Deleting is offered for a record of any type, while the other actions need a screenshot.
    delete_button->setEnabled(file.has_value());
}

void CloudFileManagerWindow::track_window(QWidget *window, bool refresh_on_return) {
    editors.insert(window);
    // An editor can report both a cancel and its destruction. The connections hold copies of
    // `back`, so the flag is shared between them and the first signal alone brings this window
    // back.
    auto returned = std::make_shared<bool>(false);
    QPointer<CloudFileManagerWindow> self(this);
    auto back = [self, window, returned, refresh_on_return] {
        if (*returned || !self)
            return;
        *returned = true;
        // On `destroyed` the object is already partly torn down, so `window` serves as a key here
        // and must not be dereferenced.
        self->editors.remove(window);
        if (refresh_on_return) {
            self->show_front();
        } else {
            self->show();
            self->raise();
            self->activateWindow();
        }
    };
    connect(window, &QObject::destroyed, this, back);
    // Brings this window back as soon as the editor is cancelled, without waiting for its
    // destruction.
    if (auto *editor = qobject_cast<ScreenshotEditor *>(window); editor && refresh_on_return)
        connect(editor, &ScreenshotEditor::cancelled, this, back);
}

void CloudFileManagerWindow::inform(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    // The text may come from the service, so it is shown without reading it as markup.
    box.setTextFormat(Qt::PlainText);
    // exec runs its own event loop: answers and timers still arrive while the box is open, so
    // callers cannot assume that the window's state is unchanged afterwards.
    box.exec();
}

void CloudFileManagerWindow::warn(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool CloudFileManagerWindow::ask(const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    // Enter answers No, so an action needs a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Hover preview -----------------------------------------------------------------------------------------

bool CloudFileManagerWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == table->viewport()) {
        if (event->type() == QEvent::Leave)
            forget_hover();
        else if (event->type() == QEvent::Resize && preview->isVisible())
            place_preview();
    }
    // The event is observed and passed on, so the viewport still handles it as usual.
    return QDialog::eventFilter(watched, event);
}

// Clearing the ID also cancels the effect of a preview still being fetched: its answer no longer
// matches and is dropped.
void CloudFileManagerWindow::forget_hover() {
    hover_timer.stop();
    hovered_id.reset();
    hovered_row = -1;
    preview->hide();
}

void CloudFileManagerWindow::cell_entered(int row) {
    if (row < 0 || std::size_t(row) >= files.size())
        return;
    const Json &record = files[std::size_t(row)];
    if (!is_screenshot(record)) {
        forget_hover();
        return;
    }
    const QString id = json_text(record, "object_id");
    // Moving between cells of one row must not restart the delay or load the preview again.
    if (id.isEmpty() || hovered_id == id)
        return;
    hovered_id = id;
    hovered_row = row;
    // Starting a running timer begins the 250 ms anew. A pointer that crosses five rows at 40 ms
    // each causes one fetch, for the row where it rests.
    hover_timer.start();
}

void CloudFileManagerWindow::hover_timeout() {
    if (!hovered_id)
        return;
    // Copied because the pointer may move on before the answer comes, and the answer has to be
    // compared with the ID it was asked for.
    const QString id = *hovered_id;
    if (const QImage *cached = hover_cache.find(id)) {
        show_hover_image(id, *cached);
        return;
    }
    // Checks that the row still holds the file the pointer entered, before a fetch is spent on it.
    if (hovered_row < 0 || std::size_t(hovered_row) >= files.size() ||
        json_text(files[std::size_t(hovered_row)], "object_id") != id)
        return;
    place_preview();
    preview->clear();
    preview->setText(QStringLiteral("Loading preview…"));
    preview->show();
    preview->raise();
    fetch_preview(id, [this, id](const PreviewResult &result) {
        // The pointer has left or moved to another file. The image is not cached either, so a
        // return to the row fetches it again.
        if (hovered_id != id)
            return;
        // A failed preview just disappears, since a message box for a mere hover would interrupt
        // the user.
        if (!result.ok) {
            preview->hide();
            return;
        }
        hover_cache.insert(id, result.image);
        show_hover_image(id, result.image);
    });
}

void CloudFileManagerWindow::show_hover_image(const QString &object_id, const QImage &image) {
    if (hovered_id != object_id)
        return;
    // The image is the preview already, scaled on the pool.
    place_preview();
    preview->setText(QString());
    preview->setPixmap(QPixmap::fromImage(image));
    preview->show();
    preview->raise();
}

void CloudFileManagerWindow::place_preview() {
    const int column_x = table->columnViewportPosition(CloudTableWidget::PREVIEW);
    const int column_width = table->columnWidth(CloudTableWidget::PREVIEW);
    // Centres the preview in its column: a width of 400 gives an offset of (400 - 330) / 2 = 35. A
    // column of 300 would give -15, which is raised to 0, so the label starts at the column's left
    // edge.
    const int x = column_x + std::max(0, (column_width - PREVIEW_WIDTH) / 2);
    // Centres it in the viewport's height with at least 10 px above: a height of 500 gives 132,
    // while 240 would give 2 and so becomes 10.
    const int y = std::max(10, (table->viewport()->height() - PREVIEW_HEIGHT) / 2);
    preview->move(x, y);
}

} // namespace vexmira
