#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vexmira {

inline const QString RECORD_LABEL = QStringLiteral("Record region");
inline const QString STOP_RECORDING_LABEL = QStringLiteral("Stop recording");

// The tray icon and its menu: the entries in the order they are added, their labels with the hotkey
// column, their enabling, the idle, uploading and recording looks, and the balloon messages.
//
// An entry may have a name, which is its object name: the command word it runs ("shot", "record",
// "history"…), whose hotkey its label shows, or another word to enable it by ("copy"). The "shot" and
// "record" entries take part in the recording look.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    // `hotkeys` maps command words to the key texts shown beside their entries.
    TrayMenu(QIcon idle, QIcon recording, QMap<QString, QString> hotkeys, QObject *parent = nullptr);
    ~TrayMenu() override;

    // Adds an entry named `name` at the end of the menu that runs `run`; its label gets the hotkey of
    // `name`, when there is one.
    QAction *add_entry(const QString &text, std::function<void()> run, const QString &name = {});
    void add_separator();
    // Enables or disables the entry named `name`.
    void set_enabled(const QString &name, bool enabled);
    // Shows the icon; done once the menu is complete.
    void show();

    // The recording look: red icon, "Stop recording", the screenshot entry disabled; or back to idle.
    void set_recording(bool recording);
    // The uploading tool tip, or the idle one.
    void set_uploading(bool uploading);

    // A balloon message for 5 seconds, with the warning icon when `error`.
    void show_message(const QString &title, const QString &message, bool error);

signals:
    // A plain click on the icon.
    void clicked();
    // A click on the balloon itself; a press on the icon while a balloon shows is no balloon click.
    void message_clicked();

private:
    void _icon_activated(int reason);
    void _message_reported();

    QAction *_entry(const QString &name) const;
    // The label of `text` with the hotkey of `name` in the shortcut column, when there is one.
    QString label(const QString &text, const QString &name) const;

    QIcon icon_idle;
    QIcon icon_rec;
    QMap<QString, QString> hotkeys;
    QSystemTrayIcon *tray = nullptr;
    QMenu *menu = nullptr;
    // A balloon click reported by the toolkit, held back until the events of the same press are
    // handled: the toolkit also reports a press on the icon during a balloon as a balloon click,
    // together with the icon's own activation.
    bool balloon_click_pending = false;
    QElapsedTimer since_icon_press;
};

} // namespace vexmira
