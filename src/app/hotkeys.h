#pragma once

#include "capture/platform_win.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;

namespace vexmira {

// One system-wide hotkey: its id, the command word it runs, its keys and their text.
struct Hotkey {
    int id;
    QString command;
    unsigned modifiers;
    unsigned key; // virtual-key code
    QString text;
};

// The hotkeys, in id order.
inline const QList<Hotkey> HOTKEYS = {
    {1, QStringLiteral("shot"), MOD_CONTROL_FLAG | MOD_ALT_FLAG, 0x53, QStringLiteral("Ctrl+Alt+S")},
    {2, QStringLiteral("record"), MOD_CONTROL_FLAG | MOD_ALT_FLAG, 0x52, QStringLiteral("Ctrl+Alt+R")},
    {3, QStringLiteral("history"), MOD_CONTROL_FLAG | MOD_ALT_FLAG, 0x48, QStringLiteral("Ctrl+Alt+H")},
};

namespace detail {
// Passes the id of every hotkey message to `on_hotkey` and reports it handled; other events pass on.
class HotkeyFilter : public QAbstractNativeEventFilter {
public:
    HotkeyFilter(std::function<std::optional<int>(void *)> hotkey_id, std::function<void(int)> on_hotkey);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<std::optional<int>(void *)> hotkey_id;
    std::function<void(int)> on_hotkey;
};
} // namespace detail

// The system-wide hotkeys: registered once at construction, each press turned into its command word.
class WinHotkeys : public QObject {
    Q_OBJECT
public:
    // Installs the native event filter on `app`, then registers the hotkeys in id order.
    WinHotkeys(QCoreApplication *app, HotkeyApi api, QObject *parent = nullptr);
    ~WinHotkeys() override;

    // Unregisters all hotkeys, whether or not they were registered.
    void unregister();

    // Command word -> key text of every registered hotkey.
    const QMap<QString, QString> &labels() const { return key_labels; }
    // Key texts of the hotkeys another program holds, in id order.
    const QStringList &failed() const { return failed_keys; }

signals:
    // The command word of a pressed hotkey, sent from the event loop after the message was handled.
    void triggered(const QString &command);

private:
    void _on_hotkey(int hid);

    QPointer<QCoreApplication> app;
    HotkeyApi api;
    QMap<QString, QString> key_labels;
    QStringList failed_keys;
    std::unique_ptr<detail::HotkeyFilter> event_filter;
};

} // namespace vexmira
