#pragma once

#include "core/cloud_reply.h"
#include "core/service_config.h"

#include <QDialog>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vexmira {

// Time-out of both sign-in requests, for connecting and again for reading the reply.
inline constexpr int REQUEST_TIMEOUT_SECONDS = 15;

// The window in which the user signs in to the Vexmira web service: user name and password, then a
// six-digit authenticator code when the service asks for one. Its only product is the session token,
// sent with `authenticated`. Each request runs on a thread of its own while the dialog shows its busy
// state, so the program keeps answering while the service is slow.
class AccountDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountDialog(ServiceConfig config, QWidget *parent = nullptr,
                           int request_timeout_seconds = REQUEST_TIMEOUT_SECONDS);
    ~AccountDialog() override;

    // The service no longer accepts the session: forget it (and any half-done sign-in), say `reason`
    // in the status line and offer Sign In again.
    void session_ended(const QString &reason);

    // Where the computer's name sent as `device_name` comes from (the system's host name by default).
    void set_host_name_source(std::function<QString()> source) { host_name = std::move(source); }
    // The settings file that keeps the server chosen with "Other server…" (the program's by default).
    void set_settings_file(const QString &path) { settings_file = path; }

    // The addresses the dialog signs in to: the server chosen last.
    const ServiceConfig &service() const { return config; }

    const std::optional<QString> &challenge_token() const { return challenge; }
    const std::optional<QString> &session_token() const { return session; }
    const QVariant &session_expires_at() const { return expires_at; }

    // The widgets, for the controller's tests and screenshots.
    QLineEdit *username_field() const { return username_edit; }
    QLineEdit *password_field() const { return password_edit; }
    QLineEdit *code_field() const { return code_edit; }
    QLabel *password_label() const { return password_caption; }
    QLabel *code_label() const { return code_caption; }
    QLabel *status_line() const { return status; }
    QPushButton *sign_in_button() const { return sign_in; }
    QPushButton *cloud_button() const { return view_cloud; }
    QPushButton *close_button() const { return close_btn; }
    QLabel *other_server_link() const { return other_server; }
    QLineEdit *server_field() const { return server_edit; }
    QPushButton *use_server_button() const { return use_server; }

    // The operating system's name as the service wants it: "Linux", "Windows", … or "Unknown".
    static QString platform_name();

signals:
    // Sent once, when the session is complete; `expires_at` is the reply's value as received
    // (a null QVariant when the reply has none).
    void authenticated(const QString &session_token, const QVariant &expires_at);
    void cloud_storage_requested();
    // The user chose another server: it is kept in the settings, the dialog is signed out and signs in
    // there from now on. `site` is the new service site address.
    void server_changed(const QString &site);

private:
    void _sign_in();
    void _password_step();
    void _code_step();
    void _password_replied(const ServiceReply &r);
    void _code_replied(const ServiceReply &r);
    // Posts `body` to `path` off the GUI thread; `handle` gets the reply on the GUI thread, unless
    // the dialog has gone or moved on (a newer request, a sign-out) meanwhile.
    void _post(const QString &path, const Json &body, void (AccountDialog::*handle)(const ServiceReply &));
    void _complete(const QString &token, const QVariant &expires);
    void _set_busy(bool busy);
    void _show_status(const QString &text);
    void _show_server_row();
    void _use_server();
    bool eventFilter(QObject *watched, QEvent *event) override;

    ServiceConfig config;
    int timeout_seconds;
    std::function<QString()> host_name;
    QString settings_file;
    std::optional<QString> challenge;
    std::optional<QString> session;
    QVariant expires_at;
    // Tells a reply that arrives late whether it still belongs to the dialog's present request.
    quint64 request_serial = 0;

    QLineEdit *username_edit = nullptr;
    QLineEdit *password_edit = nullptr;
    QLineEdit *code_edit = nullptr;
    QLabel *password_caption = nullptr;
    QLabel *code_caption = nullptr;
    QLabel *status = nullptr;
    QPushButton *sign_in = nullptr;
    QPushButton *view_cloud = nullptr;
    QPushButton *close_btn = nullptr;
    QLabel *other_server = nullptr;
    QWidget *server_row = nullptr;
    QLineEdit *server_edit = nullptr;
    QPushButton *use_server = nullptr;
};

} // namespace vexmira
