#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace vexmira {

class HistoryStore;
class HistoryTableModel;
class ThumbnailCache;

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

    // "Signed in" means a token that is present and not empty. Sets the thumbnail cache's token too.
    // Does not re-apply the button rules; the next selection change or refresh does.
    void set_session_token(const std::optional<QString> &token);
    const std::optional<QString> &session_token() const { return bearer_token; }

    ThumbnailCache *thumbs() const { return thumb_cache; }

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
    void _ensure_thumb(int row);
    void _on_thumb_ready(const QString &url);
    void _on_thumb_failed(const QString &url);
    void _prepare_search_some();
    void _warn(const QString &title, const QString &text);
    void _store_result(const QString &error);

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
