#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;

namespace vexmira {

// ---- Monitors ---------------------------------------------------------------------------------

// One display monitor as Windows reports it, in physical pixels.
struct MonitorRecord {
    QString device; // the GDI device name, such as "\\.\DISPLAY1"
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// True where the system reports physical monitor positions (Windows).
bool has_monitor_origins();

// The display monitors in the system's enumeration order; a monitor whose query fails is left out.
// Always empty where the system has no such list.
QList<MonitorRecord> monitors();

// The physical top-left corner of the monitor the toolkit calls `name` (logical geometry
// `logical_geom`, ratio `dpr`), or absent when the system lists no monitors.
std::optional<QPoint> monitor_origin(const QString &name, const QRect &logical_geom, qreal dpr);

// The choice behind `monitor_origin`, given the list: the record named `name`, else the record whose
// geometry is closest to `logical_geom` scaled by `dpr` (sum of absolute differences of width, height,
// left and top; the earlier record wins a tie), else absent.
std::optional<QPoint> pick_monitor_origin(const QList<MonitorRecord> &records, const QString &name,
                                          const QRect &logical_geom, qreal dpr);

// ---- Global hotkeys ---------------------------------------------------------------------------

inline constexpr unsigned WM_HOTKEY_MESSAGE = 0x0312;
inline constexpr unsigned MOD_ALT_FLAG = 1;
inline constexpr unsigned MOD_CONTROL_FLAG = 2;
inline constexpr unsigned MOD_SHIFT_FLAG = 4;
inline constexpr unsigned MOD_NOREPEAT_FLAG = 0x4000;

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

// The system calls behind the hotkeys. Windows gets them from `system_hotkey_api`; tests pass their own.
struct HotkeyApi {
    // Registers hotkey `id` for the GUI thread's message queue; false when the combination is taken.
    std::function<bool(int id, unsigned modifiers, unsigned key)> register_key;
    std::function<void(int id)> unregister_key;
    // The hotkey id a native "windows_generic_MSG" message carries, or absent for other messages.
    std::function<std::optional<int>(void *message)> hotkey_id;
};

#ifdef Q_OS_WIN
// RegisterHotKey / UnregisterHotKey with no window, and WM_HOTKEY read from the message.
HotkeyApi system_hotkey_api();
#endif

namespace native_hotkeys {
// Passes the id of every hotkey message to `on_hotkey` and reports it handled; other events pass on.
class HotkeyFilter : public QAbstractNativeEventFilter {
public:
    HotkeyFilter(std::function<std::optional<int>(void *)> hotkey_id, std::function<void(int)> on_hotkey);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<std::optional<int>(void *)> hotkey_id;
    std::function<void(int)> on_hotkey;
};
} // namespace native_hotkeys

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
    // The filter installed on the application (tests feed it messages).
    QAbstractNativeEventFilter *filter() const { return event_filter.get(); }

signals:
    // The command word of a pressed hotkey, sent from the event loop after the message was handled.
    void triggered(const QString &command);

private:
    void _on_hotkey(int hid);

    QPointer<QCoreApplication> app;
    HotkeyApi api;
    QMap<QString, QString> key_labels;
    QStringList failed_keys;
    std::unique_ptr<native_hotkeys::HotkeyFilter> event_filter;
};

} // namespace vexmira
