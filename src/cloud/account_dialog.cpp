/*
 * Signs the user in to the web service in one or two steps and hands the resulting session token
 * out through a signal. The Sign In button runs the password step while `challenge` is empty and
 * the code step once a reply has set it. Both steps check their input, lock the form, post JSON
 * from a worker thread and continue in a reply handler on the GUI thread, which ends in
 * `_complete` or unlocks the form with a message. `request_serial` ties a reply to the request
 * that is current, so a newer request or a sign-out silences an older one. Changing the server
 * also passes through `session_ended`, which returns the form to its first step.
 */
#include "cloud/account_dialog.h"

#include "core/app_info.h"
#include "core/cloud_reply.h"
#include "core/server_choice.h"
#include "look/icons.h"

#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <optional>

namespace vexmira {

namespace {

// The `#primary` and `#card` selectors match object names set in the constructor, so renaming one
// there silently drops its styling. The sheet is read with `fromLatin1`, so it has to stay within
// Latin-1.
const char *STYLE = R"(
QDialog { background: #f7f9fc; }
QLabel { color: #263238; }
QLineEdit {
    min-height: 36px; padding: 0px 12px; border: 1px solid #b8c4ce; border-radius: 8px;
    background: white; color: #102a43; selection-background-color: #1e88e5; selection-color: white;
    font-size: 14px;
}
QLineEdit:focus { border: 2px solid #1e88e5; }
QLineEdit:disabled { color: #607d8b; background: #eef2f6; }
QPushButton {
    min-height: 34px; padding: 0px 16px; border-radius: 8px;
    background: white; border: 1px solid #b8c4ce; color: #102a43;
}
QPushButton:hover { background: #eef2f6; }
QPushButton:disabled { color: #90a4ae; border-color: #d9e2ec; }
QPushButton#primary { background: #1e88e5; color: white; font-weight: bold; border: none; }
QPushButton#primary:hover { background: #1565c0; }
QPushButton#primary:disabled { background: #90caf9; color: white; }
QFrame#card { background: white; border: 1px solid #d9e2ec; border-radius: 12px; }
QFrame#card QLabel { background: transparent; }
)";

const QString UNABLE_TO_CONTACT =
    QStringLiteral("Unable to contact Vexmira. Check your internet connection and try again.");
// For a reply that counts as a success but lacks what the next step needs, such as the session
// token.
const QString UNEXPECTED = QStringLiteral("Vexmira returned an unexpected authentication response.");

// Returns only when the exchange is over, which is why `_post` calls it on a worker thread and not
// on the GUI thread.
ServiceReply post_json(const QString &url, const Json &body, int timeout_seconds) {
    HttpRequest q = HttpRequest::json("POST", url, body);
    q.connect_timeout_s = timeout_seconds;
    q.read_timeout_s = timeout_seconds;
    return read_envelope(HttpClient().perform(q), q.url);
}

// Why a sign-in request failed: no reply, or a refusal with the server's reason (`refused` when it
// gives none); nothing when the reply is a success.
std::optional<QString> failure_of(const ServiceReply &r, const QString &refused) {
    // Comes first because without a reply there is no status or error text to judge.
    if (!r.reached)
        return UNABLE_TO_CONTACT;
    // Both conditions must hold for a success: a 200 whose envelope is not ok is a refusal, and so
    // is any other status, even 201.
    if (r.status != 200 || !r.ok())
        return r.error_or(refused);
    return std::nullopt;
}

// Compares with ASCII '0' to '9' because `QChar::isDigit` would also accept digits of other
// scripts. "012345" passes, "12345" fails on its length and "12a456" at the third character.
bool six_digits(const QString &code) {
    if (code.size() != 6)
        return false;
    for (QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString AccountDialog::platform_name() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    if (kernel.isEmpty())
        return QStringLiteral("Unknown");
    // Any other kernel keeps its own name with a capital first letter: "freebsd" becomes
    // "Freebsd".
    return kernel.left(1).toUpper() + kernel.mid(1);
}

// Builds the form in its signed-out state. The code field and the server row exist from the start
// but are hidden, so the later steps only show, hide, enable or relabel widgets. Widgets created
// without a parent get one when their layout or container is attached to the dialog, and are
// destroyed with it.
AccountDialog::AccountDialog(ServiceConfig config_, QWidget *parent, int request_timeout_seconds)
    : QDialog(parent), config(std::move(config_)), timeout_seconds(request_timeout_seconds),
      host_name([] { return QSysInfo::machineHostName(); }), settings_file(settings_file_path()) {
    setWindowTitle(QStringLiteral("Vexmira Account"));
    setWindowIcon(make_icon());
    setMinimumWidth(500);
    // Non-modal, so the program's other windows stay usable while this one is open.
    setModal(false);
    setStyleSheet(QString::fromLatin1(STYLE));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(22, 20, 22, 20);
    root->setSpacing(12);

    // Heading: the glass beside the title and the version.
    auto *heading = new QHBoxLayout;
    auto *logo = new QLabel;
    logo->setFixedSize(58, 58);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(draw_magnifier(54));
    heading->addWidget(logo);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Vexmira Cloud"));
    title->setStyleSheet(QStringLiteral("font-size: 25px; font-weight: 700; color: #102a43;"));
    auto *version = new QLabel(QStringLiteral("Vexmira ") + APP_VERSION);
    version->setStyleSheet(QStringLiteral("font-size: 12px; color: #607d8b;"));
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(version);
    titles->addStretch(1);
    heading->addLayout(titles, 1);
    root->addLayout(heading);

    auto *intro = new QLabel(QStringLiteral("Sign in to connect Vexmira to your private Vexmira Cloud."));
    intro->setWordWrap(true);
    root->addWidget(intro);

    // The card with the form.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto *form = new QFormLayout(card);
    form->setContentsMargins(16, 14, 16, 14);
    form->setVerticalSpacing(12);
    form->setHorizontalSpacing(14);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    username_edit = new QLineEdit;
    username_edit->setPlaceholderText(QStringLiteral("Enter your Vexmira username"));
    username_edit->setClearButtonEnabled(true);
    auto *username_caption = new QLabel(QStringLiteral("Username"));
    form->addRow(username_caption, username_edit);

    password_edit = new QLineEdit;
    password_edit->setPlaceholderText(QStringLiteral("Enter your password"));
    password_edit->setEchoMode(QLineEdit::Password);
    password_caption = new QLabel(QStringLiteral("Password"));
    form->addRow(password_caption, password_edit);

    code_edit = new QLineEdit;
    code_edit->setPlaceholderText(QStringLiteral("6-digit authenticator code"));
    // Caps the length only; `six_digits` still has to reject letters and codes that are too short.
    code_edit->setMaxLength(6);
    code_caption = new QLabel(QStringLiteral("Authenticator code"));
    form->addRow(code_caption, code_edit);
    // The captions get the same 36 pixels that the style sheet gives the line edits, so each text
    // sits level with its field.
    for (QLabel *caption : {username_caption, password_caption, code_caption}) {
        caption->setMinimumHeight(36);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    code_edit->hide();
    code_caption->hide();
    root->addWidget(card);

    // Another server than the one the program knows: a small link that opens the address field.
    other_server = new QLabel(QStringLiteral("<a href=\"server\" style=\"color: #1e88e5;\">Other server…</a>"));
    other_server->setTextFormat(Qt::RichText);
    other_server->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    other_server->setAlignment(Qt::AlignRight);
    other_server->setToolTip(QStringLiteral("Signing in to ") + config.site);
    root->addWidget(other_server);
    server_row = new QWidget;
    auto *server_layout = new QHBoxLayout(server_row);
    server_layout->setContentsMargins(0, 0, 0, 0);
    server_layout->setSpacing(8);
    auto *server_caption = new QLabel(QStringLiteral("Server"));
    server_edit = new QLineEdit;
    server_edit->setPlaceholderText(QStringLiteral("https://cloud.example.org"));
    server_edit->installEventFilter(this);
    use_server = new QPushButton(QStringLiteral("Use Server"));
    // Push buttons in a dialog are auto-default unless told otherwise, and one that has the focus
    // would then take Enter over from Sign In.
    use_server->setAutoDefault(false);
    server_layout->addWidget(server_caption);
    server_layout->addWidget(server_edit, 1);
    server_layout->addWidget(use_server);
    server_row->hide();
    root->addWidget(server_row);

    status = new QLabel(QStringLiteral("Not signed in"));
    status->setWordWrap(true);
    // The line carries the service's own error text: shown as it stands, never read as markup.
    status->setTextFormat(Qt::PlainText);
    root->addWidget(status);

    auto *buttons = new QHBoxLayout;
    sign_in = new QPushButton(QStringLiteral("Sign In"));
    sign_in->setObjectName(QStringLiteral("primary"));
    sign_in->setDefault(true);
    view_cloud = new QPushButton(QStringLiteral("View My Cloud Storage…"));
    view_cloud->setEnabled(false);
    view_cloud->setToolTip(QStringLiteral("Sign in to view and manage your Vexmira Cloud files."));
    close_btn = new QPushButton(QStringLiteral("Close"));
    close_btn->setObjectName(QStringLiteral("primary"));
    close_btn->setAutoDefault(false);
    view_cloud->setAutoDefault(false);
    buttons->addWidget(sign_in);
    buttons->addWidget(view_cloud);
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    root->addLayout(buttons);
    root->addStretch(1);

    connect(sign_in, &QPushButton::clicked, this, &AccountDialog::_sign_in);
    // Signal to signal: the dialog only passes the click on, and opening the storage view is left
    // to whoever listens.
    connect(view_cloud, &QPushButton::clicked, this, &AccountDialog::cloud_storage_requested);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    // `linkActivated` carries the href, but the slot takes no argument, so the word "server" in
    // the link has no effect of its own.
    connect(other_server, &QLabel::linkActivated, this, &AccountDialog::_show_server_row);
    connect(use_server, &QPushButton::clicked, this, &AccountDialog::_use_server);
}

bool AccountDialog::eventFilter(QObject *watched, QEvent *event) {
    // Enter in the server field uses the server; it must not press Sign In, the dialog's default.
    if (watched == server_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _use_server();
            // Returning true ends the event here, so neither the line edit nor the dialog gets the
            // key press.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Fills the field from `config` each time, so an address typed earlier but never used is
// discarded. With a pinned site the row still opens, but locked, to show which server is in force.
void AccountDialog::_show_server_row() {
    server_edit->setText(config.site);
    server_row->show();
    if (config.site_pinned) {
        server_edit->setEnabled(false);
        use_server->setEnabled(false);
        _show_status(QStringLiteral("The server is set by the VEXMIRA_SITE environment variable."));
    } else {
        server_edit->setFocus();
        server_edit->selectAll();
    }
    adjustSize();
}

void AccountDialog::_use_server() {
    // A pinned site cannot be replaced, whether the call comes from the button or from Enter in
    // the field.
    if (config.site_pinned)
        return;
    const ServerAddress address = check_server_address(server_edit->text());
    if (!address.error.isEmpty()) {
        // `_complete` hides the status line, so it has to be shown again before the error can be
        // read.
        status->show();
        _show_status(address.error);
        adjustSize();
        server_edit->setFocus();
        return;
    }
    server_row->hide();
    // Choosing the present server only closes the row: the session stays, nothing is saved and no
    // signal is sent.
    if (address.site == config.site) {
        adjustSize();
        return;
    }
    // `_post` builds its URLs from `config.site`, so later requests go to the new server. One
    // already running keeps the old address, and `session_ended` below makes its reply stale.
    config = config.moved_to(address.site);
    other_server->setToolTip(QStringLiteral("Signing in to ") + config.site);
    // A failed save does not stop the switch; it only adds a sentence to the message.
    const bool saved = save_chosen_server(config.site, settings_file);
    // Whatever session there was belongs to the old server.
    QString text = QStringLiteral("Now using %1. Sign in to this server.").arg(QUrl(config.site).host());
    if (!saved)
        text += QStringLiteral(" (The choice could not be saved in %1; it lasts until Vexmira quits.)")
                    .arg(QDir::toNativeSeparators(settings_file));
    // Comes before the signal, so a listener to `server_changed` finds the dialog already signed
    // out and on the new site.
    session_ended(text);
    emit server_changed(config.site);
}

AccountDialog::~AccountDialog() = default;

void AccountDialog::_sign_in() {
    if (challenge)
        _code_step();
    else
        _password_step();
}

void AccountDialog::_show_status(const QString &text) {
    status->setText(text);
}

// Reads `challenge`, so callers must set or reset it first. During the code step the user name and
// password stay locked even when the busy state ends, because the challenge was issued for that
// pair.
void AccountDialog::_set_busy(bool busy) {
    sign_in->setEnabled(!busy);
    username_edit->setEnabled(!busy && !challenge);
    password_edit->setEnabled(!busy && !challenge);
    code_edit->setEnabled(!busy);
}

void AccountDialog::_post(const QString &path, const Json &body,
                          void (AccountDialog::*handle)(const ServiceReply &)) {
    // Raising the counter makes every earlier request stale. If request 1 is still out when
    // `session_ended` moves the counter to 2, its reply arrives with serial 1 and is dropped.
    const quint64 serial = ++request_serial;
    // Shared by the thread's function and the finished handler, so the reply outlives the dialog
    // if need be. The handler reads it only after the thread has stopped writing.
    auto reply = std::make_shared<ServiceReply>();
    QThread *thread = QThread::create([reply, url = config.site + path, body, timeout = timeout_seconds] {
        // An exception that left the thread's function would end the whole program.
        try {
            *reply = post_json(url, body, timeout);
        } catch (const std::exception &) {
            *reply = ServiceReply(); // read as no reply: "Unable to contact…"
        }
    });
    // The thread owns nothing of the dialog: a dialog destroyed meanwhile just never hears the reply.
    connect(thread, &QThread::finished, this, [this, reply, serial, handle] {
        // The connection has the dialog as its context object, so this runs on the GUI thread,
        // where the handlers may touch widgets.
        if (serial == request_serial)
            (this->*handle)(*reply);
    });
    // The thread has no parent and deletes itself when finished, even if the dialog is gone by
    // then.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void AccountDialog::_password_step() {
    // The user name is trimmed, but the password is taken exactly as typed, since spaces may
    // belong to it.
    const QString username = username_edit->text().trimmed();
    const QString password = password_edit->text();
    if (username.isEmpty() || password.isEmpty()) {
        _show_status(QStringLiteral("Enter your username and password."));
        return;
    }
    _show_status(QStringLiteral("Signing in…"));
    _set_busy(true);
    _post(QStringLiteral("/v1/auth/login"),
          Json{{"username", username.toStdString()}, {"password", password.toStdString()}},
          &AccountDialog::_password_replied);
}

// Sorts the reply into a refusal, a finished sign-in or a request for a second factor. The typed
// password is wiped first, whatever the outcome.
void AccountDialog::_password_replied(const ServiceReply &r) {
    password_edit->clear();
    const auto stop = [this](const QString &text) {
        _show_status(text);
        _set_busy(false);
        // The user types the password again: the field gets back the focus the busy state took.
        password_edit->setFocus();
    };
    if (const auto failure = failure_of(r, QStringLiteral("Sign in failed. Please try again.")))
        return stop(*failure);
    // A reply that sets both flags is not a finished sign-in; it falls through to the challenge
    // below.
    if (r.flag("authenticated") && !r.flag("mfa_required")) {
        const QString token = r.text("session_token");
        if (token.isEmpty())
            return stop(UNEXPECTED);
        _complete(token, r.variant("expires_at"));
        return;
    }
    // The second step needs both the flag and a token to send back; a reply with only one of them
    // is reported as unexpected.
    const QString challenge_token = r.text("challenge_token");
    if (challenge_token.isEmpty() || !r.flag("mfa_required"))
        return stop(UNEXPECTED);
    // Set before `_set_busy(false)` below, which would otherwise unlock the user name and password
    // again.
    challenge = challenge_token;
    password_edit->hide();
    password_caption->hide();
    code_caption->show();
    code_edit->show();
    sign_in->setText(QStringLiteral("Verify"));
    _show_status(QStringLiteral("Enter the code from your authenticator app."));
    _set_busy(false);
    adjustSize();
    code_edit->setFocus();
}

// Dereferences `challenge` without a test, so it must run only while that is set; `_sign_in` sees
// to this.
void AccountDialog::_code_step() {
    const QString code = code_edit->text().trimmed();
    if (!six_digits(code)) {
        _show_status(QStringLiteral("Enter the 6-digit authenticator code."));
        return;
    }
    _show_status(QStringLiteral("Verifying…"));
    _set_busy(true);
    // The source may be unset or return an empty name; in both cases the request still carries a
    // device name.
    QString device = host_name ? host_name() : QString();
    if (device.isEmpty())
        device = QStringLiteral("Vexmira Desktop");
    const Json body = {{"challenge_token", challenge->toStdString()},
                       {"totp_code", code.toStdString()},
                       {"device_name", device.toStdString()},
                       {"platform", platform_name().toStdString()},
                       {"app_version", QString(APP_VERSION).toStdString()}};
    _post(QStringLiteral("/v1/auth/login/mfa"), body, &AccountDialog::_code_replied);
}

// A failure leaves `challenge` set, so the next click on Verify sends a fresh code with the same
// challenge token.
void AccountDialog::_code_replied(const ServiceReply &r) {
    code_edit->clear();
    const auto stop = [this](const QString &text) {
        _show_status(text);
        _set_busy(false);
        code_edit->setFocus(); // another code goes here
    };
    if (const auto failure = failure_of(r, QStringLiteral("Verification failed. Please try again.")))
        return stop(*failure);
    const QString token = r.text("session_token");
    if (token.isEmpty())
        return stop(UNEXPECTED);
    _complete(token, r.variant("expires_at"));
}

// Works from any state, so it resets each widget that the code step or `_complete` may have
// changed. The user name stays filled in, and the focus goes to the password, the one thing left
// to type.
void AccountDialog::session_ended(const QString &reason) {
    ++request_serial; // a sign-in still under way belongs to the old state
    session.reset();
    expires_at = QVariant();
    challenge.reset();
    username_edit->setEnabled(true);
    password_edit->clear();
    password_caption->show();
    password_edit->show();
    code_edit->clear();
    code_caption->hide();
    code_edit->hide();
    sign_in->setText(QStringLiteral("Sign In"));
    sign_in->show();
    close_btn->setText(QStringLiteral("Close"));
    view_cloud->setEnabled(false);
    view_cloud->setToolTip(QStringLiteral("Sign in to view and manage your Vexmira Cloud files."));
    status->show();
    _show_status(reason);
    _set_busy(false);
    adjustSize();
    password_edit->setFocus();
}

// The session is stored before the signal goes out, so a listener that calls `session_token()`
// gets the new value. The widgets change only after the listeners called directly have returned.
void AccountDialog::_complete(const QString &token, const QVariant &expires) {
    session = token;
    expires_at = expires;
    emit authenticated(token, expires);
    challenge.reset();
    status->hide();
    close_btn->setText(QStringLiteral("Continue"));
    code_edit->hide();
    code_caption->hide();
    sign_in->hide();
    view_cloud->setEnabled(true);
    view_cloud->setToolTip(QStringLiteral("View and manage the files stored in your Vexmira Cloud."));
    // Follows the reset of `challenge`, so it enables the user name and password fields again as
    // well.
    _set_busy(false);
    adjustSize();
}

} // namespace vexmira
