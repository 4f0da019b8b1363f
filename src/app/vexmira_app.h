#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <optional>

class QAction;
class QApplication;
class QLocalServer;
class QMenu;

namespace vexmira {

// The folders searched for the shipped documents, in order: "docs" beside the executable,
// /usr/share/doc/vexmira, and the project root of a development run.
QStringList doc_dirs();
inline const QString MANUAL_FILE = QStringLiteral("Vexmira-User-Manual.txt");
inline const QString EULA_FILE = QStringLiteral("EULA.txt");

// True in a Wayland session: XDG_SESSION_TYPE says "wayland", or WAYLAND_DISPLAY is set and the
// session type is not "x11".
bool is_wayland(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The environment `xdg-open` gets from the installed package: the user's own library search path
// (LD_LIBRARY_PATH_ORIG) instead of the one the package's launcher set for the program.
QProcessEnvironment open_environment(const QProcessEnvironment &env);

// The first existing `filename` in `dirs`, or empty.
QString find_doc(const QStringList &dirs, const QString &filename);

// The hub of a running instance: tray icon and menu, the single-instance server, the tool windows,
// the session token and the flows that tie the subsystems together.
class VexmiraApp : public QObject {
    Q_OBJECT
public:
    explicit VexmiraApp(QApplication *app, bool announce = false);
    ~VexmiraApp() override;

    void notify(const QString &title, const QString &msg, bool error = false);
    void show_doc(const QString &filename, const QString &title);
    void show_about();
    void quit();
    void handle_command(const QString &cmd);

    // Read by tests and by the flows.
    QSystemTrayIcon *tray_icon() const { return tray; }
    QMenu *tray_menu() const { return menu; }
    QMessageBox *about() const { return about_box; }
    QLocalServer *local_server() const { return server; }

signals:
    // Every balloon the controller shows, for whoever watches the tray (and for tests).
    void notified(const QString &title, const QString &msg, bool error);

private:
    void _build_tray();
    void _start_server();
    void _on_connection();
    void _tray_clicked(QSystemTrayIcon::ActivationReason reason);
    void _message_clicked();
    void _open(const QString &path);
    void _warn_wayland();
    QString _label(const QString &text, const QString &cmd) const;

    // Fields in the order construction sets them.
    QApplication *app;
    QString videos_dir;
    std::optional<QString> last_url;
    bool wayland = false;
    QIcon icon_idle;
    QIcon icon_rec;
    QPointer<QMessageBox> about_box;
    QSystemTrayIcon *tray = nullptr;
    QMenu *menu = nullptr;
    QLocalServer *server = nullptr;
};

} // namespace vexmira
