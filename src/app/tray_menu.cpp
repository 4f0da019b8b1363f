#include "app/tray_menu.h"

#include "core/app_info.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vexmira {

namespace {

// How long after an icon press a reported balloon click is still taken as an echo of that press.
constexpr qint64 ICON_PRESS_ECHO_MS = 250;

QString idle_tip() {
    return APP_NAME + QLatin1Char(' ') + APP_VERSION;
}

} // namespace

TrayMenu::TrayMenu(QIcon idle, QIcon recording, QMap<QString, QString> hotkeys_, QObject *parent)
    : QObject(parent), icon_idle(std::move(idle)), icon_rec(std::move(recording)), hotkeys(std::move(hotkeys_)) {
    tray = new QSystemTrayIcon(icon_idle, this);
    tray->setToolTip(idle_tip());
    menu = new QMenu();
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { _icon_activated(int(reason)); });
    connect(tray, &QSystemTrayIcon::messageClicked, this, &TrayMenu::_message_reported);
}

void TrayMenu::_icon_activated(int reason) {
    // Whatever the button, a press on the icon is not a click on the balloon reported with it.
    balloon_click_pending = false;
    since_icon_press.start();
    // Only the plain click acts: double click, context menu and middle click do nothing here.
    if (reason == QSystemTrayIcon::Trigger)
        emit clicked();
}

void TrayMenu::_message_reported() {
    // Reported right after an icon press (platforms that report the two the other way round): the
    // same press.
    if (since_icon_press.isValid() && since_icon_press.elapsed() < ICON_PRESS_ECHO_MS)
        return;
    // Reported before the icon's activation of the same press: wait until that press is handled.
    if (balloon_click_pending)
        return;
    balloon_click_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (!balloon_click_pending)
            return;
        balloon_click_pending = false;
        emit message_clicked();
    });
}

TrayMenu::~TrayMenu() {
    tray->hide();
    delete menu;
}

QString TrayMenu::label(const QString &text, const QString &name) const {
    if (hotkeys.contains(name))
        return text + QLatin1Char('\t') + hotkeys.value(name);
    return text;
}

QAction *TrayMenu::add_entry(const QString &text, std::function<void()> run, const QString &name) {
    QAction *action = menu->addAction(label(text, name), this, std::move(run));
    action->setObjectName(name);
    return action;
}

void TrayMenu::add_separator() {
    menu->addSeparator();
}

QAction *TrayMenu::_entry(const QString &name) const {
    for (QAction *action : menu->actions())
        if (!name.isEmpty() && action->objectName() == name)
            return action;
    return nullptr;
}

void TrayMenu::set_enabled(const QString &name, bool enabled) {
    if (QAction *action = _entry(name))
        action->setEnabled(enabled);
}

void TrayMenu::show() {
    tray->show();
}

void TrayMenu::set_recording(bool recording) {
    tray->setIcon(recording ? icon_rec : icon_idle);
    tray->setToolTip(recording ? APP_NAME + QStringLiteral(": recording — click to stop") : idle_tip());
    if (QAction *record = _entry(QStringLiteral("record")))
        record->setText(label(recording ? STOP_RECORDING_LABEL : RECORD_LABEL, QStringLiteral("record")));
    set_enabled(QStringLiteral("shot"), !recording);
}

void TrayMenu::set_uploading(bool uploading) {
    tray->setToolTip(uploading ? APP_NAME + QStringLiteral(": uploading…") : idle_tip());
}

void TrayMenu::show_message(const QString &title, const QString &message, bool error) {
    tray->showMessage(title, message, error ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 5000);
}

} // namespace vexmira
