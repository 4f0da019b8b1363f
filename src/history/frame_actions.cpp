// The History window's picture-frame buttons: pairing, sending and unlinking.

#include "history/history_window.h"

#include "core/service_call.h"
#include "history/history_store.h"

#include <QDir>
#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vexmira {

namespace {

const QString LINK_TITLE = QStringLiteral("Link a picture frame");
const QString SEND_TITLE = QStringLiteral("Send to my frame");
constexpr int DEVICE_NAME_LENGTH = 64;
constexpr int MENU_TEXT_LENGTH = 60; // characters of a frame label shown in a menu

QString token_of(const FrameLink &frame) {
    return json_text(frame, "token");
}

nlohmann::ordered_json id_of(const FrameLink &frame) {
    const auto it = frame.find("frame_id");
    return it == frame.end() ? nlohmann::ordered_json() : *it;
}

// A count of a reply: a whole number from 0 up; anything else (missing, not a number, negative, a
// fraction, or too large to hold) counts as 0.
qint64 count_of(const ServiceReply &reply, const char *key) {
    const Json *v = reply.find(key);
    if (!v)
        return 0;
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        return n <= std::uint64_t(std::numeric_limits<qint64>::max()) ? qint64(n) : 0;
    }
    if (v->is_number_integer())
        return std::max<qint64>(0, v->get<std::int64_t>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Below 2^63 every whole double converts exactly.
        return d >= 0 && d < 9223372036854775808.0 && std::floor(d) == d ? qint64(d) : 0;
    }
    return 0;
}

// A frame's label as menu text: shown as it is (an "&" marks no shortcut key), and cut with "…" when it
// is too long for a menu (the whole label is the entry's tool tip).
QString menu_text(const QString &label) {
    QString shown = label.size() > MENU_TEXT_LENGTH ? label.left(MENU_TEXT_LENGTH - 1) + QChar(0x2026) : label;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Adds an entry for a frame label to `menu`.
QAction *add_label_action(QMenu *menu, const QString &prefix, const QString &label) {
    QAction *action = menu->addAction(menu_text(prefix + label));
    action->setToolTip(prefix + label);
    return action;
}

} // namespace

void HistoryWindow::_rebuild_frame_menus() {
    for (QMenu *menu : {link_menu.data(), send_menu.data()}) {
        if (menu)
            menu->deleteLater();
    }
    btn_link->setMenu(nullptr);
    btn_send->setMenu(nullptr);
    const std::vector<FrameLink> &items = links.items();
    if (!items.empty()) {
        btn_link->setText(QStringLiteral("Frames"));
        link_menu = new QMenu(this);
        link_menu->setToolTipsVisible(true);
        link_menu->addAction(QStringLiteral("Link another frame…"), this, &HistoryWindow::link_frame);
        link_menu->addSeparator();
        for (const FrameLink &frame : items)
            connect(add_label_action(link_menu, QStringLiteral("Unlink "), FrameLinks::label(frame)),
                    &QAction::triggered, this, [this, frame] { unlink(frame); });
        btn_link->setMenu(link_menu);
    } else {
        btn_link->setText(QStringLiteral("Link frame…"));
    }
    if (items.size() > 1) {
        btn_send->setText(QStringLiteral("Send to frame"));
        send_menu = new QMenu(this);
        send_menu->setToolTipsVisible(true);
        for (const FrameLink &frame : items)
            connect(add_label_action(send_menu, QString(), FrameLinks::label(frame)), &QAction::triggered, this,
                    [this, frame] { send_to(frame); });
        btn_send->setMenu(send_menu);
    } else {
        btn_send->setText(QStringLiteral("Send to my frame"));
    }
    _update_buttons();
}

void HistoryWindow::_link_clicked() {
    if (links.items().empty())
        link_frame();
}

void HistoryWindow::_send_clicked() {
    if (links.items().size() == 1)
        send_to(links.items().front());
}

bool HistoryWindow::_frames_saved(const FramesSave &result, const QString &title, const QString &failure) {
    if (!result.set_aside.isEmpty())
        _warn(QStringLiteral("Vexmira History"),
              QStringLiteral("The list of linked frames could not be read (%1). It was kept as %2.")
                  .arg(result.set_aside_reason, QDir::toNativeSeparators(result.set_aside)));
    if (result.ok())
        return true;
    _warn(title, failure + QStringLiteral("\n\n") + result.error);
    return false;
}

void HistoryWindow::link_frame() {
    bool ok = false;
    const QString code = QInputDialog::getText(this, LINK_TITLE,
                                               QStringLiteral("In Second Life, touch your Vexmira frame to get a "
                                                              "pairing code,\nthen enter it here:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (ok && !code.trimmed().isEmpty())
        do_link(code.trimmed());
}

void HistoryWindow::do_link(const QString &code) {
    btn_link->setEnabled(false);
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["code"] = code.trimmed().toStdString();
    payload["device"] = QSysInfo::machineHostName().left(DEVICE_NAME_LENGTH).toStdString();
    _api("POST", QStringLiteral("/api/link"), QString(), payload, [this](const ServiceReply &reply) { _linked(reply); });
}

void HistoryWindow::_linked(const ServiceReply &reply) {
    btn_link->setEnabled(true);
    // A reply without a usable frame token links nothing: such a record would be dropped at the next start.
    const Json *token = reply.find("token");
    const bool usable = token && token->is_string() && !QString::fromStdString(token->get<std::string>()).trimmed().isEmpty();
    if (!reply.ok() || !usable) {
        QString error = reply.error();
        if (error.isEmpty())
            error = QStringLiteral("Linking failed (HTTP %1).").arg(reply.status);
        _warn(LINK_TITLE, error);
        return;
    }
    const FrameLink record = FrameLinks::record_from(reply.data);
    // A link that cannot be stored is not made: the user is told so and the old list stays.
    if (!_frames_saved(links.add(record), LINK_TITLE,
                       QStringLiteral("The frame link could not be stored on this computer, so the frame is not "
                                      "linked.")))
        return;
    _rebuild_frame_menus();
    _inform(QStringLiteral("Frame linked"), QStringLiteral("Linked to ") + FrameLinks::label(record) +
                                                QStringLiteral(".\n\nSelect pictures in the list and click Send "
                                                               "to my frame."));
}

void HistoryWindow::send_to(const FrameLink &frame) {
    // A URL that stands in several selected rows is one picture: sent and counted once.
    QStringList urls;
    for (const QString &url : _selected_urls()) {
        if (!urls.contains(url))
            urls << url;
    }
    if (urls.isEmpty() || !_send_busy.isEmpty())
        return;
    const HistoryConstants &c = store->constants();
    int private_count = 0;
    for (const QString &url : urls) {
        if (url.startsWith(c.CLOUD_SCREENSHOT_PREFIX)) {
            if (store->share_url_for(url).isEmpty())
                ++private_count;
        } else if (!url.startsWith(c.VEXMIRA_SHARE_PREFIX)) {
            _inform(SEND_TITLE, QStringLiteral("Current Vexmira Frames accept Vexmira shared images only.\n\n"
                                               "Capture or upload these images to Vexmira Cloud first, then send "
                                               "them from History."));
            return;
        }
    }
    if (private_count > 0 && !_signed_in()) {
        _warn(SEND_TITLE, QStringLiteral("Please sign in to your Vexmira account before sending private Cloud "
                                         "screenshots to a frame."));
        return;
    }
    const auto run = [this, urls, frame] {
        _send_busy = QStringLiteral("Preparing…");
        _update_buttons();
        _prepare_share_urls(urls, {}, [this, frame](const QStringList &share_urls, const QString &error) {
            _frame_shares_ready(frame, share_urls, error);
        });
    };
    if (private_count == 0) {
        run();
        return;
    }
    _ask(SEND_TITLE,
         QStringLiteral("Sending %1 private %2 to a frame requires Vexmira public share links.\n\n"
                        "Create the required share links and send the selected pictures to this frame?")
             .arg(private_count)
             .arg(private_count == 1 ? QStringLiteral("screenshot") : QStringLiteral("screenshots")),
         run);
}

void HistoryWindow::_frame_shares_ready(const FrameLink &frame, const QStringList &share_urls, const QString &error) {
    if (!error.isEmpty()) {
        _send_busy.clear();
        _rebuild_frame_menus();
        _warn(SEND_TITLE, error);
        return;
    }
    _send_busy = QStringLiteral("Sending…");
    _update_buttons();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &url : share_urls)
        list.push_back(url.toStdString());
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["urls"] = list;
    _api("POST", QStringLiteral("/api/gallery/add"), token_of(frame), payload,
         [this, frame](const ServiceReply &reply) { _sent(frame, reply); });
}

void HistoryWindow::_sent(const FrameLink &frame, const ServiceReply &reply) {
    _send_busy.clear();
    _rebuild_frame_menus();
    const QString label = FrameLinks::label(frame);
    if (reply.ok()) {
        const qint64 added = count_of(reply, "added");
        const qint64 skipped = count_of(reply, "skipped");
        const Json *rejected = reply.find("rejected");
        const qint64 refused = rejected && rejected->is_array() ? qint64(rejected->size()) : 0;
        QStringList lines;
        lines << QStringLiteral("Sent %1 new picture%2 to %3.")
                     .arg(added)
                     .arg(added == 1 ? QString() : QStringLiteral("s"), label);
        if (skipped != 0)
            lines << QStringLiteral("%1 %2 already in the gallery.")
                         .arg(skipped)
                         .arg(skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"));
        if (refused != 0)
            lines << QStringLiteral("%1 could not be used (only Vexmira shared image links can be shown).").arg(refused);
        lines << QString()
              << QStringLiteral("The frame now has %1 pictures and will show the new ones within about 30 seconds.")
                     .arg(count_of(reply, "count"));
        _inform(SEND_TITLE, lines.join(QLatin1Char('\n')));
        return;
    }
    if (reply.status == 401) {
        _ask(SEND_TITLE,
             QStringLiteral("The link to %1 is no longer valid - the frame may have been given away or reset.\n\n"
                            "Remove this link? You can link the frame again by touching it for a new code.")
                 .arg(label),
             [this, frame] {
                 _frames_saved(links.remove(id_of(frame)), SEND_TITLE,
                               QStringLiteral("The link could not be removed from this computer."));
                 _rebuild_frame_menus();
             });
        return;
    }
    QString error = reply.error();
    if (error.isEmpty())
        error = QStringLiteral("Sending failed (HTTP %1).").arg(reply.status);
    _warn(SEND_TITLE, error);
}

void HistoryWindow::unlink(const FrameLink &frame) {
    _ask(QStringLiteral("Unlink frame"),
         QStringLiteral("Stop sending pictures to %1 from this computer?\n\n(The frame keeps its pictures.)")
             .arg(FrameLinks::label(frame)),
         [this, frame] {
             // The link goes here first: only once that is stored is the service told (whatever it
             // answers), so that a link kept here never holds a revoked token.
             const bool removed = _frames_saved(links.remove(id_of(frame)), QStringLiteral("Unlink frame"),
                                                QStringLiteral("The link could not be removed from this computer, "
                                                               "so the frame stays linked."));
             if (removed)
                 _api("DELETE", QStringLiteral("/api/link"), token_of(frame), std::nullopt, [](const ServiceReply &) {});
             _rebuild_frame_menus();
         });
}

} // namespace vexmira
