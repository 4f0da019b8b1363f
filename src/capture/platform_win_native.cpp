// Win32 side of the monitor list and the hotkeys; built on Windows only.
#include "capture/platform_win.h"

#ifdef Q_OS_WIN

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vexmira {

bool has_monitor_origins() {
    return true;
}

namespace {
// Called once per monitor; data carries the address of the list being filled.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto *list = reinterpret_cast<QList<MonitorRecord> *>(data);
    MONITORINFOEXW info;
    ZeroMemory(&info, sizeof(info));
    // The size tells Windows that this is the extended structure, the one with the device name.
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT &r = info.rcMonitor;
        list->append({QString::fromWCharArray(info.szDevice), int(r.left), int(r.top), int(r.right - r.left),
                      int(r.bottom - r.top)});
    }
    return TRUE; // a failed query drops only that monitor
}
} // namespace

QList<MonitorRecord> monitors() {
    QList<MonitorRecord> list;
    // Returns only after the last callback, so passing the address of a local list is fine.
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

HotkeyApi system_hotkey_api() {
    HotkeyApi api;
    api.register_key = [](int id, unsigned modifiers, unsigned key) {
        // With no window, WM_HOTKEY is posted to the queue of the calling thread, so registering
        // and unregistering must both happen on the thread that reads the messages.
        return RegisterHotKey(nullptr, id, modifiers, key) != 0;
    };
    api.unregister_key = [](int id) { UnregisterHotKey(nullptr, id); };
    api.hotkey_id = [](void *message) -> std::optional<int> {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_HOTKEY)
            return std::nullopt;
        // For WM_HOTKEY, wParam holds the id given at registration.
        return int(msg->wParam);
    };
    return api;
}

} // namespace vexmira

#endif
