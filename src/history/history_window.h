#pragma once

#include "history/frame_links.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace vexmira {

class HistoryStore;
class HistoryTableModel;
class PrivateFolder;
class ScreenshotEditor;
class ThumbnailCache;
struct SaveOutcome;
struct ServiceReply;

// What the "Share selected" button says about a selection: whether it may be pressed and its tooltip.
struct ShareState {
    bool enabled = false;
    QString tooltip;
};

// The History window: every upload with its preview, dates and address, a search field over the
// recognised text, addresses and dates, and the actions that copy, delete, clear and export. One window
// lives for the whole program; closing it only hides it, and it follows the store while hidden.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    HistoryWindow(HistoryStore *store, const QIcon &icon,
                  const std::optional<QString> &session_token = std::nullopt);
    ~HistoryWindow() override;

    // Removes the private pictures that an earlier run left (after a crash); run once at start, before
    // any window is made.
    static void remove_leftover_pictures();

    // "Signed in" means a token that is present and not empty. Sets the thumbnail cache's token too, asks
    // again for the previews refused for want of a token, and re-applies the button rules.
    void set_session_token(const std::optional<QString> &token);
    // The service moved to another server: previews and calls follow the store's new addresses.
    void service_moved();
    const std::optional<QString> &session_token() const { return bearer_token; }

    ThumbnailCache *thumbs() const { return thumb_cache; }

signals:
    // A request of this window with the session token was answered 401: the session has ended. The
    // window has already forgotten the token.
    void session_rejected();

public:
    // Rebuilds the table from the store and the search text.
    void refresh();
    // Shows the window, raises it and activates it.
    void show_front();

    // The selected rows' URLs joined by line breaks on the clipboard.
    void copy_selected();
    // Asks, then removes the selected entries (and their thumbnails) from the history.
    void delete_selected();
    // Asks, then empties the history and the thumbnail folder.
    void clear();
    // Writes every entry's time and URL to a text or CSV file the user chooses.
    void export_list();

    // What the share rule says for a selection of URLs, given the sign-in state.
    ShareState share_state(const QStringList &urls) const;

    // Opens the selected entries: public addresses in the browser, private pictures downloaded into a
    // temporary file (deleted when its editor closes) and shown in a document editor.
    void open_selected();
    // Remembers the editor that "Import into Editor" sends a picture to, and comes to the front.
    void set_graphic_import_target(ScreenshotEditor *editor);
    // Sends the one selected private picture to the import target.
    void import_selected_into_editor();
    // Saves the selected pictures: one through a save dialog, several into a chosen folder.
    void save_images();
    // Makes or reuses public share links for the selection and puts them all on the clipboard.
    void share_selected();

    // The linked picture frames.
    const FrameLinks &frame_links() const { return links; }
    // Asks for a frame's pairing code and links the frame.
    void link_frame();
    void do_link(const QString &code);
    // Sends the selected pictures to a linked frame, making share links where needed.
    void send_to(const FrameLink &frame);
    // Asks, then forgets a linked frame (and tells the service).
    void unlink(const FrameLink &frame);

    // The proposed file name of an entry's picture: "vexmira-" and the last part of its URL.
    static QString _file_name(const QString &url);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList _selected_urls() const;
    void _update_buttons();
    void _confirm(const QString &title, const QString &text, std::function<void()> on_yes);
    void _context_menu(const QPoint &pos);
    void _load_visible_soon();
    void _load_visible();
    // The rows that _load_visible loads: those on screen, two above and three below; empty (first >
    // last) without rows.
    std::pair<int, int> _load_range() const;
    void _ensure_thumb(int row);
    void _on_thumb_ready(const QString &url);
    void _on_thumb_failed(const QString &url);
    // An address that gave no answer has rested: its rows in the load range ask again.
    void _on_thumb_rest_over(const QString &url);
    void _prepare_search_some();
    void _warn(const QString &title, const QString &text);
    void _inform(const QString &title, const QString &text);
    void _show_box(int icon, const QString &title, const QString &text);
    void _ask(const QString &title, const QString &text, std::function<void()> on_yes);
    void _question(int icon, const QString &title, const QString &text, std::function<void()> on_yes);
    void _store_result(const QString &error);

    using ApiDone = std::function<void(const ServiceReply &reply)>;
    using SaveDone = std::function<void(const SaveOutcome &outcome)>;
    using SharesDone = std::function<void(const QStringList &share_urls, const QString &error)>;
    // One JSON call to the service on the API pool; `callback` runs on the GUI thread.
    void _api(const QByteArray &method, const QString &path, const QString &token,
              const std::optional<nlohmann::ordered_json> &payload, ApiDone callback);
    // Downloads the pairs on the API pool; `done` runs on the GUI thread.
    // With `owner_only` the files are readable by their owner alone.
    void _save(std::vector<std::pair<QString, QString>> pairs, SaveDone done, bool owner_only = false);
    // The service refused the session token `used`: when that is still the token, forget it here and
    // tell the program.
    void _session_refused(const QString &used);
    void _prepare_share_urls(QStringList pending, QStringList ready, SharesDone done);
    void _open_private(const QString &url);
    bool _signed_in() const;

    void _rebuild_frame_menus();
    void _link_clicked();
    void _send_clicked();
    void _linked(const ServiceReply &reply);
    void _frame_shares_ready(const FrameLink &frame, const QStringList &share_urls, const QString &error);
    void _sent(const FrameLink &frame, const ServiceReply &reply);
    // Tells the user about a change of the frame links that could not be stored or moved a file aside.
    bool _frames_saved(const FramesSave &result, const QString &title, const QString &failure);

    HistoryStore *store;
    std::optional<QString> bearer_token;
    ThumbnailCache *thumb_cache = nullptr;
    HistoryTableModel *model = nullptr;
    QHash<QString, QList<int>> _rows_by_url;
    QSet<QDialog *> _dialogs;
    QLineEdit *search = nullptr;
    QTableView *table = nullptr;
    QLabel *count = nullptr;
    QPushButton *btn_link = nullptr;
    QPushButton *btn_send = nullptr;
    QPushButton *btn_open = nullptr;
    QPushButton *btn_copy = nullptr;
    QPushButton *btn_share = nullptr;
    QPushButton *btn_save = nullptr;
    QPushButton *btn_import_graphic = nullptr;
    QPushButton *btn_delete = nullptr;
    QPushButton *btn_clear = nullptr;
    QTimer *_load_timer = nullptr;
    QTimer *_prepare_timer = nullptr;
    // The busy texts of the buttons whose job runs ("Saving…", "Sharing…", "Preparing…", "Sending…");
    // empty while idle. A busy button stays disabled whatever the selection does.
    QString _save_busy;
    QString _share_busy;
    QString _send_busy;

    FrameLinks links;
    QPointer<QMenu> link_menu;
    QPointer<QMenu> send_menu;
    QThreadPool api_pool;
    QSet<QObject *> _calls;
    QHash<QWidget *, QString> _editors; // the editors opened here and their temporary files
    QPointer<ScreenshotEditor> _graphic_import_target;
    // Where private pictures are fetched to be shown: a folder only this user may enter, emptied when
    // the window goes.
    std::unique_ptr<PrivateFolder> private_files;
    // Set when the window goes: running downloads stop instead of holding up the end of the program.
    std::shared_ptr<std::atomic_bool> stopping = std::make_shared<std::atomic_bool>(false);
};

namespace detail {

// The count label's text for `shown` rows of `total` entries; `searching` when a search is active.
QString count_text(int shown, int total, bool searching);

// One CSV field: quoted only when it holds a comma, a double quote or a line break (quotes doubled).
QString csv_field(const QString &field);

// Where an export goes and whether it is CSV: CSV when the path ends with ".csv" in any case or the chosen
// filter names CSV; a CSV path gets ".csv" appended when it lacks it.
std::pair<QString, bool> export_target(const QString &chosen, const QString &filter);

} // namespace detail

} // namespace vexmira
