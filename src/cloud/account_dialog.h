#pragma once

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
// sent with `authenticated`. Both requests run on the GUI thread and block it up to the time-out.
class AccountDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountDialog(ServiceConfig config, QWidget *parent = nullptr,
                           int request_timeout_seconds = REQUEST_TIMEOUT_SECONDS);

    // Where the computer's name sent as `device_name` comes from (the system's host name by default).
    void set_host_name_source(std::function<QString()> source) { host_name = std::move(source); }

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

    // The operating system's name as the service wants it: "Linux", "Windows", … or "Unknown".
    static QString platform_name();

signals:
    // Sent once, when the session is complete; `expires_at` is the reply's value as received
    // (a null QVariant when the reply has none).
    void authenticated(const QString &session_token, const QVariant &expires_at);
    void cloud_storage_requested();

private:
    void _sign_in();
    void _password_step();
    void _code_step();
    void _complete(const QString &token, const QVariant &expires);
    void _set_busy(bool busy);
    void _show_status(const QString &text);

    ServiceConfig config;
    int timeout_seconds;
    std::function<QString()> host_name;
    std::optional<QString> challenge;
    std::optional<QString> session;
    QVariant expires_at;

    QLineEdit *username_edit = nullptr;
    QLineEdit *password_edit = nullptr;
    QLineEdit *code_edit = nullptr;
    QLabel *password_caption = nullptr;
    QLabel *code_caption = nullptr;
    QLabel *status = nullptr;
    QPushButton *sign_in = nullptr;
    QPushButton *view_cloud = nullptr;
    QPushButton *close_btn = nullptr;
};

} // namespace vexmira
