/*
 * Registers the rows of HOTKEYS through the functions in HotkeyApi and turns each press into a
 * `triggered` signal. A press reaches HotkeyFilter as a native message, which yields an id;
 * _on_hotkey() looks the id up in the same table and queues its command word. Registration happens
 * once, in the constructor, and its outcome is kept in the labels and the failed list.
 */
#include "app/hotkeys.h"

#include <QCoreApplication>
#include <QTimer>

namespace vexmira {

namespace detail {

HotkeyFilter::HotkeyFilter(std::function<std::optional<int>(void *)> hotkey_id_,
                           std::function<void(int)> on_hotkey_)
    : hotkey_id(std::move(hotkey_id_)), on_hotkey(std::move(on_hotkey_)) {}

bool HotkeyFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) {
    if (eventType != "windows_generic_MSG" || !message || !hotkey_id)
        return false;
    // No value means the message is not a hotkey press, and it goes on to Qt's normal handling.
    const std::optional<int> id = hotkey_id(message);
    if (!id)
        return false;
    on_hotkey(*id);
    if (result)
        *result = 0;
    return true;
}

} // namespace detail

WinHotkeys::WinHotkeys(QCoreApplication *app_, HotkeyApi api_, QObject *parent)
    : QObject(parent), app(app_), api(std::move(api_)) {
    // The filter is in place before the first hotkey can fire.
    event_filter = std::make_unique<detail::HotkeyFilter>(api.hotkey_id, [this](int hid) { _on_hotkey(hid); });
    if (app)
        app->installNativeEventFilter(event_filter.get());
    // Each row ends in exactly one place: if id 1 registers, "shot" maps to "Ctrl+Alt+S",
    // otherwise that text joins the failed list. Without a register function all of them fail.
    for (const Hotkey &h : HOTKEYS) {
        // MOD_NOREPEAT: holding the keys down fires once.
        if (api.register_key && api.register_key(h.id, h.modifiers | MOD_NOREPEAT_FLAG, h.key))
            key_labels.insert(h.command, h.text);
        else
            failed_keys.append(h.text);
    }
}

WinHotkeys::~WinHotkeys() {
    // `app` is a guarded pointer and is null if the application object went first.
    if (app)
        app->removeNativeEventFilter(event_filter.get());
}

void WinHotkeys::unregister() {
    if (!api.unregister_key)
        return;
    for (const Hotkey &h : HOTKEYS)
        api.unregister_key(h.id);
}

void WinHotkeys::_on_hotkey(int hid) {
    for (const Hotkey &h : HOTKEYS) {
        if (h.id == hid) {
            // The message is still being dispatched: act on it from the event loop.
            const QString command = h.command;
            // With `this` as the timer's context, a press still queued when this object is
            // destroyed is dropped. An id outside the table is ignored.
            QTimer::singleShot(0, this, [this, command] { emit triggered(command); });
            return;
        }
    }
}

} // namespace vexmira
