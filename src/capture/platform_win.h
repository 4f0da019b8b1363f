#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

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
// The system side of the hotkeys; the hotkey table and its bookkeeping live with the controller.

inline constexpr unsigned WM_HOTKEY_MESSAGE = 0x0312;
inline constexpr unsigned MOD_ALT_FLAG = 1;
inline constexpr unsigned MOD_CONTROL_FLAG = 2;
inline constexpr unsigned MOD_SHIFT_FLAG = 4;
inline constexpr unsigned MOD_NOREPEAT_FLAG = 0x4000;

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

} // namespace vexmira
