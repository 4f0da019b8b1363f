// The Account dialog signing in against the local stand-in service, driven on the offscreen platform.

#include "cloud/account_dialog.h"
#include "core/app_info.h"
#include "stand_in.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace vexmira;
using vexmira::testing::StandIn;
using vexmira::testing::str;

// Works a real dialog with key presses and clicks and checks both ends: what the dialog shows and
// what the local service received. The service is shared by all tests; init() resets it and builds
// a new dialog with its signal spy before each test or data row, and cleanup() drops both. A test
// may first script the reply for one path, then types, presses Sign In and waits until idle()
// holds. A login either signs in at once or leads to the code step, which a second request
// completes. The check_ helpers describe the dialog while it waits for a code, after a failed
// login and when signed in.
class AccountDialogTest : public QObject {
    Q_OBJECT

    StandIn service;
    std::unique_ptr<AccountDialog> dialog;
    // Records the dialog's authenticated signal. A spy listens to one sender, so make() builds a
    // new one with each dialog. It is declared after the dialog and is therefore destroyed before
    // it.
    std::unique_ptr<QSignalSpy> signed_in;

    // Replaces whatever dialog was there, so a test that needs another address or time-out calls
    // it again after init(), before typing anything. The spy is attached before the dialog is
    // shown, so no signal can slip by unrecorded.
    void make(const ServiceConfig &config, int timeout = REQUEST_TIMEOUT_SECONDS) {
        dialog = std::make_unique<AccountDialog>(config, nullptr, timeout);
        // A fixed name lets sign_in_with_code() compare the device_name it finds in the request,
        // whatever machine runs the test.
        dialog->set_host_name_source([] { return QStringLiteral("test-host"); });
        signed_in = std::make_unique<QSignalSpy>(dialog.get(), &AccountDialog::authenticated);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void type_credentials(const QString &user, const QString &password) {
        dialog->username_field()->setText(user);
        dialog->password_field()->setText(password);
    }
    // The request runs off the GUI thread: the dialog is idle again once Sign In is back (or gone).
    bool idle() const { return dialog->sign_in_button()->isEnabled() || dialog->sign_in_button()->isHidden(); }
    // The wait runs the event loop, which the reply needs to get back to the dialog. When the
    // dialog refuses the input and sends nothing, the button is enabled already and the wait ends
    // at once, so the same helper serves both cases.
    void press_sign_in() {
        QTest::mouseClick(dialog->sign_in_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    }
    QString status() const { return dialog->status_line()->text(); }
    // Counts requests to the path with any method. Tests compare it with fixed numbers such as 0
    // or 1, which relies on init() resetting the service first.
    int sent(const QString &path) const { return int(service.requests(path).size()); }

    // Brings the dialog to the code step with the demo account that asks for one.
    void reach_code_step() {
        // The login request has been answered when this returns, so one request to /v1/auth/login
        // is already on record. Only the code is still to be sent.
        type_credentials(QStringLiteral("demo-mfa"), QStringLiteral("demo"));
        press_sign_in();
        QVERIFY(dialog->challenge_token().has_value());
    }

    // Holds on first reaching the code step and again after a code was refused or its request
    // failed: the challenge is kept, the user name stays locked and the code field is emptied for
    // another try. No session may have been reported by then.
    void check_waiting_for_code() {
        QVERIFY(dialog->challenge_token().has_value());
        QVERIFY(!dialog->username_field()->isEnabled());
        QVERIFY(dialog->password_field()->isHidden());
        QVERIFY(dialog->password_label()->isHidden());
        QVERIFY(dialog->code_field()->isVisible());
        QVERIFY(dialog->code_label()->isVisible());
        QVERIFY(dialog->code_field()->isEnabled());
        QVERIFY(dialog->code_field()->text().isEmpty());
        QCOMPARE(dialog->sign_in_button()->text(), QStringLiteral("Verify"));
        QVERIFY(dialog->sign_in_button()->isEnabled());
        QCOMPARE(signed_in->count(), 0);
    }

    // After a failed login the user name stays as typed and the password is emptied, whether the
    // service refused it, sent an odd reply or could not be reached. `user` is the text expected
    // to be left in the field.
    void check_signed_out_after_failure(const QString &user) {
        QCOMPARE(dialog->username_field()->text(), user);
        QVERIFY(dialog->password_field()->text().isEmpty());
        QVERIFY(dialog->username_field()->isEnabled());
        QVERIFY(dialog->password_field()->isEnabled());
        QVERIFY(dialog->sign_in_button()->isEnabled());
        QCOMPARE(dialog->sign_in_button()->text(), QStringLiteral("Sign In"));
        QVERIFY(!dialog->challenge_token().has_value());
        QVERIFY(!dialog->session_token().has_value());
        QVERIFY(!dialog->cloud_button()->isEnabled());
        QCOMPARE(signed_in->count(), 0);
    }

    // Expects exactly one signal and reads the token from it, then compares that with the token
    // the dialog keeps. A test that signs in a second time must clear the spy first, as
    // ended_session_offers_sign_in_again() does, or the count would be 2 and the token read would
    // be the old one.
    void check_signed_in() {
        QCOMPARE(signed_in->count(), 1);
        const QString token = signed_in->at(0).at(0).toString();
        QVERIFY(!token.isEmpty());
        QCOMPARE(dialog->session_token().value_or(QString()), token);
        QVERIFY(signed_in->at(0).at(1).toString().endsWith(QLatin1Char('Z')));
        QVERIFY(!dialog->challenge_token().has_value());
        QVERIFY(dialog->status_line()->isHidden());
        QCOMPARE(dialog->close_button()->text(), QStringLiteral("Continue"));
        QVERIFY(dialog->sign_in_button()->isHidden());
        QVERIFY(dialog->code_field()->isHidden());
        QVERIFY(dialog->code_label()->isHidden());
        QVERIFY(dialog->cloud_button()->isEnabled());
        QCOMPARE(dialog->cloud_button()->toolTip(),
                 QStringLiteral("View and manage the files stored in your Vexmira Cloud."));
        // The token the dialog got is one the service accepts.
        HttpRequest q = HttpRequest::get(service.site() + QStringLiteral("/v1/cloud/storage"));
        // The storage request goes straight from the test, not through the dialog, and to a path
        // of its own, so it does not disturb the counts of login and code requests that callers
        // check afterwards.
        q.set_bearer(token);
        QCOMPARE(HttpClient().perform(q).status, 200);
    }

private slots:
    // Runs once before all tests. If the service does not start, Qt Test runs none of them, and
    // the message carries the service's own reason.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    // Qt Test calls this before every test function and every data row, so scripts, recorded
    // requests and dialog state do not carry over from one row to the next. The dialog gets the
    // default time-out here.
    void init() {
        service.reset();
        make(service.config());
    }
    // The spy goes first because it watches the dialog. Qt Test also calls this after a failed
    // test, so a half-finished sign-in does not stay on screen for the next one.
    void cleanup() {
        signed_in.reset();
        dialog.reset();
    }

    // The state before any input. The cloud button is disabled and its tool tip says why;
    // check_signed_in() expects the other text once there is a session.
    void first_view() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vexmira Account"));
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->minimumWidth() >= 500);
        QCOMPARE(status(), QStringLiteral("Not signed in"));
        QVERIFY(dialog->code_field()->isHidden());
        QVERIFY(dialog->code_label()->isHidden());
        QCOMPARE(dialog->code_field()->maxLength(), 6);
        QCOMPARE(dialog->password_field()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog->sign_in_button()->isDefault());
        QVERIFY(!dialog->cloud_button()->isEnabled());
        QCOMPARE(dialog->cloud_button()->toolTip(),
                 QStringLiteral("Sign in to view and manage your Vexmira Cloud files."));
    }

    // The blanks around the user name must be gone when it is sent: "  demo " arrives as "demo".
    // An account that asks for no code is signed in by the login reply alone, so the code path
    // must see no request.
    void sign_in_without_code() {
        type_credentials(QStringLiteral("  demo "), QStringLiteral("demo"));
        QTest::keyClick(dialog->password_field(), Qt::Key_Return); // Enter presses Sign In
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        check_signed_in();
        const auto logins = service.requests(QStringLiteral("/v1/auth/login"), "POST");
        QCOMPARE(int(logins.size()), 1);
        QCOMPARE(str(logins[0]["json"]["username"]), std::string("demo"));
        QVERIFY(logins[0]["json"].contains("password"));
        QVERIFY(!logins[0]["headers"].contains("authorization"));
        QVERIFY(!logins[0]["headers"].contains("user-agent"));
        QCOMPARE(sent(QStringLiteral("/v1/auth/login/mfa")), 0);

        // The cloud button does no more here than announce the wish by a signal, once per click.
        // The close button, now reading Continue, hides the dialog.
        QSignalSpy cloud(dialog.get(), &AccountDialog::cloud_storage_requested);
        QTest::mouseClick(dialog->cloud_button(), Qt::LeftButton);
        QCOMPARE(cloud.count(), 1);
        QTest::mouseClick(dialog->close_button(), Qt::LeftButton);
        QVERIFY(dialog->isHidden());
    }

    // The whole two-step path. The code request must carry the challenge from the login reply
    // together with the device name, platform and version, and no authorization header, as there
    // is no session token yet.
    void sign_in_with_code() {
        reach_code_step();
        QCOMPARE(status(), QStringLiteral("Enter the code from your authenticator app."));
        check_waiting_for_code();
        QCOMPARE(QApplication::focusWidget(), dialog->code_field());

        // The code depends on the clock, so it is made right before it is typed. Key presses go
        // through the field's length limit and its input handling like a user's.
        QTest::keyClicks(dialog->code_field(), testing::totp_code());
        press_sign_in();
        check_signed_in();
        const auto mfa = service.requests(QStringLiteral("/v1/auth/login/mfa"), "POST");
        QCOMPARE(int(mfa.size()), 1);
        const Json body = mfa[0]["json"];
        QVERIFY(!str(body["challenge_token"]).empty());
        QCOMPARE(str(body["totp_code"]).size(), std::size_t(6));
        QCOMPARE(str(body["device_name"]), std::string("test-host"));
        QCOMPARE(str(body["platform"]), std::string("Linux"));
        QCOMPARE(str(body["app_version"]), QString(APP_VERSION).toStdString());
        QVERIFY(!mfa[0]["headers"].contains("authorization"));
    }

    void empty_credentials_send_nothing_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("no password") << "demo"
                                     << "";
        QTest::newRow("no user") << ""
                                 << "demo";
        // Blanks count as no user name, in line with the trimming that sign_in_without_code()
        // checks.
        QTest::newRow("blank user") << "   "
                                    << "demo";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    // All rows give the same message, whichever field is empty. The request count is what proves
    // that the dialog decided this by itself, since a refusal by the service would also leave it
    // signed out.
    void empty_credentials_send_nothing() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        type_credentials(user, password);
        press_sign_in();
        QCOMPARE(status(), QStringLiteral("Enter your username and password."));
        QCOMPARE(sent(QStringLiteral("/v1/auth/login")), 0);
        QCOMPARE(dialog->password_field()->text(), password); // nothing was sent, nothing is emptied
    }

    // Nothing is scripted here, so the text shown comes from the service's own check of the demo
    // account.
    void wrong_password() {
        type_credentials(QStringLiteral("demo"), QStringLiteral("wrong"));
        press_sign_in();
        QCOMPARE(status(), QStringLiteral("Invalid username or password."));
        check_signed_out_after_failure(QStringLiteral("demo"));
    }

    // The rows follow the order in which a reply is judged. An error text from the service is
    // shown in place of the general one: the 500 reply with "Down for a bit." shows just that.
    // Success needs both status 200 and a true `ok` that is a JSON boolean, so 201 or "true" as
    // text counts as a failed sign-in even with a token present. Past that, a reply lacking what
    // the next step needs, a non-empty token or a requested code with its challenge, is called
    // unexpected.
    void odd_login_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        const QString unexpected = QStringLiteral("Vexmira returned an unexpected authentication response.");
        QTest::newRow("html 500") << 500 << "text/html"
                                  << "<html><body>Internal error</body></html>"
                                  << "Sign in failed. Please try again.";
        QTest::newRow("500 with error") << 500 << "application/json"
                                        << R"({"ok":false,"error":"Down for a bit."})"
                                        << "Down for a bit.";
        QTest::newRow("200 not ok") << 200 << "application/json"
                                    << R"({"ok":false})"
                                    << "Sign in failed. Please try again.";
        QTest::newRow("ok without status 200") << 201 << "application/json"
                                               << R"({"ok":true,"authenticated":true,"session_token":"t"})"
                                               << "Sign in failed. Please try again.";
        QTest::newRow("authenticated without token")
            << 200 << "application/json"
            << R"({"ok":true,"authenticated":true,"mfa_required":false})" << unexpected;
        QTest::newRow("authenticated with empty token")
            << 200 << "application/json"
            << R"({"ok":true,"authenticated":true,"session_token":""})" << unexpected;
        QTest::newRow("code asked without challenge")
            << 200 << "application/json"
            << R"({"ok":true,"authenticated":false,"mfa_required":true})" << unexpected;
        QTest::newRow("challenge without code asked")
            << 200 << "application/json"
            << R"({"ok":true,"authenticated":false,"challenge_token":"c"})" << unexpected;
        QTest::newRow("ok true as text") << 200 << "application/json"
                                         << R"({"ok":"true","authenticated":true,"session_token":"t"})"
                                         << "Sign in failed. Please try again.";
        // The body is well-formed JSON with status 200 and a token, but its expiry is 100,000
        // arrays inside one another. A parser that recurses for each level could run out of stack
        // on it; the dialog must refuse the whole reply as an ordinary failure and not sign in
        // with "t".
        const int deep = 100000;
        QTest::newRow("expiry nested 100,000 deep")
            << 200 << "application/json"
            << R"({"ok":true,"authenticated":true,"session_token":"t","expires_at":)" + QString(deep, u'[') +
                   QString(deep, u']') + u'}'
            << "Sign in failed. Please try again.";
    }
    void odd_login_replies() {
        QFETCH(int, status);
        QFETCH(QString, content_type);
        QFETCH(QString, body);
        QFETCH(QString, message);
        service.script({{"path", "/v1/auth/login"},
                        {"status", status},
                        {"content_type", content_type.toStdString()},
                        {"body", body.toStdString()}});
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        // The fetched column `status` hides the member function of that name, so the call needs
        // `this->`.
        QCOMPARE(this->status(), message);
        check_signed_out_after_failure(QStringLiteral("demo"));
    }

    // The reply opens like a good one and then runs on for 2^30 bytes, about a gigabyte. Chunked
    // transfer announces no length beforehand, so the client cannot turn it down by a header and
    // has to give up while reading. The dialog treats that like a service it could not reach.
    void endless_reply() {
        service.script({{"path", "/v1/auth/login"}, {"status", 200}, {"body", "{\"ok\":true,"},
                        {"stream_bytes", qint64(1) << 30}, {"chunked", true}});
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        QCOMPARE(status(), QStringLiteral("Unable to contact Vexmira. Check your internet connection and try again."));
        check_signed_out_after_failure(QStringLiteral("demo"));
    }

    // Takes a port on this machine where nothing listens, so the connection itself fails and no
    // reply exists to be judged. The second make() swaps the dialog from init() for one that
    // points there.
    void unreachable_service() {
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(testing::closed_port());
        make(ServiceConfig::for_site(closed, service.legacy_prefix()));
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        QCOMPARE(status(),
                 QStringLiteral("Unable to contact Vexmira. Check your internet connection and try again."));
        check_signed_out_after_failure(QStringLiteral("demo"));
    }

    // The service answers after 3 seconds and the dialog waits 1. Status 0 with a delay leaves the
    // service's usual answer in place, only later, so with these correct credentials an ignored
    // time-out would end in a sign-in and fail the check.
    void time_out_is_a_parameter() {
        make(service.config(), 1);
        service.script({{"path", "/v1/auth/login"}, {"status", 0}, {"delay_ms", 3000}});
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        QCOMPARE(status(),
                 QStringLiteral("Unable to contact Vexmira. Check your internet connection and try again."));
        check_signed_out_after_failure(QStringLiteral("demo"));
    }

    void bad_codes_send_nothing_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("five digits") << "12345";
        QTest::newRow("a letter") << "12a456";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
        // Six characters, and QChar::isDigit() is true for each of them, yet none is an ASCII 0 to
        // 9. The row fails if the dialog checks for digits in that wider sense.
        QTest::newRow("other script digits") << QString::fromUtf8("١٢٣٤٥٦");
    }
    // The code is checked before anything is sent, and a malformed one does not cost the user the
    // challenge: the login need not be repeated.
    void bad_codes_send_nothing() {
        QFETCH(QString, code);
        reach_code_step();
        dialog->code_field()->setText(code);
        press_sign_in();
        QCOMPARE(status(), QStringLiteral("Enter the 6-digit authenticator code."));
        QCOMPARE(sent(QStringLiteral("/v1/auth/login/mfa")), 0);
        QVERIFY(dialog->challenge_token().has_value());
    }

    // The field drops what is typed past its limit of six, so the first six characters stay, not
    // the last.
    void code_field_takes_six_characters() {
        reach_code_step();
        QTest::keyClicks(dialog->code_field(), QStringLiteral("12345678"));
        QCOMPARE(dialog->code_field()->text(), QStringLiteral("123456"));
    }

    void rejected_code_keeps_waiting() {
        reach_code_step();
        // A code that is wrong in every window the service accepts.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QString bad;
        // Tries 000000, 111111 and so on up to 999999. The steps -2 to 2 cover the codes from 60
        // seconds back to 60 seconds ahead, five at most, so at least five of the ten candidates
        // are wrong and `bad` is never left empty. A fixed wrong code could by chance be valid at
        // the moment of the run.
        for (char d = '0'; d <= '9' && bad.isEmpty(); ++d) {
            const QString candidate(6, QLatin1Char(d));
            bool valid = false;
            for (int step = -2; step <= 2; ++step)
                valid = valid || candidate == testing::totp_code(testing::DEMO_MFA_SECRET, now + step * 30);
            if (!valid)
                bad = candidate;
        }
        dialog->code_field()->setText(bad);
        press_sign_in();
        QCOMPARE(status(), QStringLiteral("Invalid authenticator code."));
        check_waiting_for_code();

        // The challenge stays, so another code completes the sign-in.
        dialog->code_field()->setText(testing::totp_code());
        press_sign_in();
        check_signed_in();
        // One login for two codes: the second code was sent with the challenge from the first
        // login, not after a new one.
        QCOMPARE(sent(QStringLiteral("/v1/auth/login")), 1);
        QCOMPARE(sent(QStringLiteral("/v1/auth/login/mfa")), 2);
    }

    // The same rules as for login replies, but with the wording of the code step. An accepted code
    // without a session token is unexpected, not a success.
    void odd_code_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("html 502") << 502 << "text/html"
                                  << "<html>Bad gateway</html>"
                                  << "Verification failed. Please try again.";
        QTest::newRow("not ok, no error") << 401 << "application/json"
                                          << R"({"ok":false})"
                                          << "Verification failed. Please try again.";
        QTest::newRow("ok without token") << 200 << "application/json"
                                          << R"({"ok":true})"
                                          << "Vexmira returned an unexpected authentication response.";
    }
    // The code sent is a correct one, so the scripted reply alone causes the failure. Unlike a
    // failed login, it leaves the dialog where it was, waiting for a code.
    void odd_code_replies() {
        QFETCH(int, status);
        QFETCH(QString, content_type);
        QFETCH(QString, body);
        QFETCH(QString, message);
        reach_code_step();
        service.script({{"path", "/v1/auth/login/mfa"},
                        {"status", status},
                        {"content_type", content_type.toStdString()},
                        {"body", body.toStdString()}});
        dialog->code_field()->setText(testing::totp_code());
        press_sign_in();
        QCOMPARE(this->status(), message);
        check_waiting_for_code();
    }

    // The 1 second limit holds for the login too, which is answered without delay; the script is
    // bound to the code path and so can be set before it. The code request then times out against
    // a delay of 2.5 seconds, and the challenge must survive that.
    void code_step_unreachable() {
        make(service.config(), 1);
        service.script({{"path", "/v1/auth/login/mfa"}, {"status", 0}, {"delay_ms", 2500}});
        reach_code_step();
        dialog->code_field()->setText(testing::totp_code());
        press_sign_in();
        QCOMPARE(status(),
                 QStringLiteral("Unable to contact Vexmira. Check your internet connection and try again."));
        check_waiting_for_code();
    }

    // After a refused password or code the focus is back in the field the user types into next, not
    // on Close (where a space would close the dialog).
    void focus_returns_to_the_field_to_retype_data() {
        QTest::addColumn<bool>("code_step");
        QTest::newRow("wrong password") << false;
        QTest::newRow("wrong code") << true;
    }
    void focus_returns_to_the_field_to_retype() {
        QFETCH(bool, code_step);
        dialog->activateWindow();
        // QApplication::focusWidget() gives a widget only while one of the program's windows is
        // active, so the focus check below would fail for the wrong reason without this wait.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QLineEdit *field = nullptr;
        if (code_step) {
            reach_code_step();
            // A scripted refusal makes the outcome independent of the clock: 123456 is turned down
            // even in the half minute in which it might be the valid code.
            service.script({{"path", "/v1/auth/login/mfa"},
                            {"status", 401},
                            {"content_type", "application/json"},
                            {"body", R"({"ok":false,"error":"Invalid authenticator code."})"}});
            field = dialog->code_field();
            field->setText(QStringLiteral("123456"));
        } else {
            type_credentials(QStringLiteral("demo"), QStringLiteral("wrong"));
            field = dialog->password_field();
        }
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        QCOMPARE(QApplication::focusWidget(), field);
        // What the user types next lands in the field; a space does not close the dialog.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1 2"));
        // The field must hold just these three characters, which also shows that the refused entry
        // was cleared before the user typed again.
        QCOMPARE(field->text(), QStringLiteral("1 2"));
        QVERIFY(dialog->isVisible());
    }

    // A slow service does not freeze the program: the event loop runs while the request waits, the
    // dialog stays busy for the whole wait, and Returns pressed meanwhile send nothing more.
    void slow_service_keeps_the_program_answering_data() {
        QTest::addColumn<bool>("code_step");
        QTest::addColumn<QString>("busy_text");
        QTest::addColumn<QString>("answer");
        QTest::newRow("password step") << false << "Signing in…"
                                       << "Invalid username or password.";
        QTest::newRow("code step") << true << "Verifying…"
                                   << "Invalid authenticator code.";
    }
    // A timer looks at the dialog 300 ms into a wait of 1500 ms. If the request held up the event
    // loop, the timer would fire only after the answer and find the answer's text in place of the
    // busy one.
    void slow_service_keeps_the_program_answering() {
        QFETCH(bool, code_step);
        QFETCH(QString, busy_text);
        QFETCH(QString, answer);
        const QString path = code_step ? QStringLiteral("/v1/auth/login/mfa") : QStringLiteral("/v1/auth/login");
        QLineEdit *field = dialog->password_field();
        if (code_step) {
            reach_code_step();
            service.script({{"path", path.toStdString()},
                            {"status", 401},
                            {"content_type", "application/json"},
                            {"body", R"({"ok":false,"error":"Invalid authenticator code."})"},
                            {"delay_ms", 1500}});
            field = dialog->code_field();
            field->setText(QStringLiteral("123456"));
        } else {
            // No status or body is given, so after the delay the service judges the wrong password
            // itself and sends its usual refusal.
            service.script({{"path", path.toStdString()}, {"status", 0}, {"delay_ms", 1500}});
            type_credentials(QStringLiteral("demo"), QStringLiteral("wrong"));
        }
        // Taken after the code step was reached, so that only requests caused by the Returns below
        // count.
        const int before = sent(path);
        QString seen_while_waiting;
        // Starts as true, the value that fails the check below, so a timer that never fired cannot
        // pass for a disabled button.
        bool button_while_waiting = true;
        // Set before the key press, as the wait further down is what runs the event loop and lets
        // it fire. The extra Returns go to the dialog itself, where QDialog turns them into a
        // click on the default button if that is enabled.
        QTimer::singleShot(300, this, [&] {
            seen_while_waiting = status();
            button_while_waiting = dialog->sign_in_button()->isEnabled();
            // Three more Returns while the request runs.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(dialog.get(), Qt::Key_Return);
        });
        QTest::keyClick(field, Qt::Key_Return);
        // No event loop has run since the key press, so the dialog must turn busy while handling
        // the key itself. Otherwise a quick second Return could start another request.
        QCOMPARE(status(), busy_text);
        QVERIFY(!dialog->sign_in_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        QCOMPARE(seen_while_waiting, busy_text);
        QVERIFY(!button_while_waiting);
        QCOMPARE(status(), answer);
        QCOMPARE(sent(path), before + 1);
        QCOMPARE(signed_in->count(), 0);
    }

    // The service's error text is shown as it stands: markup in it is not rendered.
    void service_error_is_plain_text() {
        const QString error = QStringLiteral("<b>Locked</b> — see <a href=\"http://example.invalid\">here</a>");
        service.script({{"path", "/v1/auth/login"},
                        {"status", 403},
                        {"content_type", "application/json"},
                        {"body", Json{{"ok", false}, {"error", error.toStdString()}}.dump()}});
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        QCOMPARE(status(), error);
        // QLabel's default format, Qt::AutoText, would take this text for rich text because of its
        // tags, and text() would return the same string either way. The format therefore has to be
        // checked separately.
        QCOMPARE(dialog->status_line()->textFormat(), Qt::PlainText);
        QVERIFY(!dialog->status_line()->openExternalLinks());
    }

    // A session the service stopped accepting is forgotten and Sign In is offered again, from either
    // the signed-in state or halfway through a code step.
    void ended_session_offers_sign_in_again_data() {
        QTest::addColumn<bool>("signed_in_first");
        QTest::newRow("signed in") << true;
        QTest::newRow("waiting for a code") << false;
    }
    // Both rows pass through the code step; the first goes on to a session, the second stops with
    // just a challenge. session_ended() is called directly with its reason, and from either state
    // it must lead back to the password step with both tokens gone.
    void ended_session_offers_sign_in_again() {
        QFETCH(bool, signed_in_first);
        reach_code_step();
        if (signed_in_first) {
            dialog->code_field()->setText(testing::totp_code());
            press_sign_in();
            QVERIFY(dialog->session_token().has_value());
        }
        const QString reason = QStringLiteral("Your Vexmira login session is no longer valid. Please sign in again.");
        dialog->session_ended(reason);
        QCOMPARE(status(), reason);
        QVERIFY(dialog->status_line()->isVisible());
        QVERIFY(!dialog->session_token().has_value());
        QVERIFY(!dialog->challenge_token().has_value());
        QVERIFY(dialog->sign_in_button()->isVisible());
        QCOMPARE(dialog->sign_in_button()->text(), QStringLiteral("Sign In"));
        QCOMPARE(dialog->close_button()->text(), QStringLiteral("Close"));
        QVERIFY(dialog->password_field()->isVisible());
        QVERIFY(dialog->code_field()->isHidden());
        QVERIFY(dialog->username_field()->isEnabled());
        QVERIFY(!dialog->cloud_button()->isEnabled());

        // Signing in again works and reports the new session.
        signed_in->clear();
        // This account asks for no code, so a single press is enough to reach the signed-in state
        // again.
        dialog->username_field()->setText(QStringLiteral("demo"));
        dialog->password_field()->setText(QStringLiteral("demo"));
        press_sign_in();
        check_signed_in();
    }

    void device_name_falls_back_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("sent_name");
        QTest::newRow("no host name") << ""
                                      << "Vexmira Desktop";
        QTest::newRow("host name") << "studio-pc"
                                   << "studio-pc";
    }
    // The device name travels with the code request and not with the login, so the test has to go
    // through the code step to see it. An empty host name is replaced by a fixed name, never sent
    // empty.
    void device_name_falls_back() {
        QFETCH(QString, host);
        QFETCH(QString, sent_name);
        // Replaces the source that make() installed. The lambda holds its own copy of the name, so
        // it does not depend on this function's variables.
        dialog->set_host_name_source([host] { return host; });
        reach_code_step();
        dialog->code_field()->setText(testing::totp_code());
        press_sign_in();
        check_signed_in();
        const auto mfa = service.requests(QStringLiteral("/v1/auth/login/mfa"), "POST");
        QCOMPARE(QString::fromStdString(str(mfa.at(0)["json"]["device_name"])), sent_name);
    }

    // Searches the service's whole log for the password as it was typed. The key is part of the
    // search text because the user name is "demo" as well.
    void passwords_stay_out_of_the_log() {
        type_credentials(QStringLiteral("demo"), QStringLiteral("demo"));
        press_sign_in();
        QVERIFY(!QByteArray::fromStdString(service.log().dump()).contains("\"password\":\"demo\""));
        const auto logins = service.requests(QStringLiteral("/v1/auth/login"));
        // Without this check the search above would also pass on a log that held no login at all.
        QCOMPARE(str(logins.at(0)["json"]["password"]), std::string("(hidden)"));
    }

    // Saves the three states as pictures when VEXMIRA_SHOT_DIR names a folder (for a look by eye).
    void screenshots() {
        const QString dir = qEnvironmentVariable("VEXMIRA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VEXMIRA_SHOT_DIR is not set");
        QDir().mkpath(dir);
        dialog->username_field()->setText(QStringLiteral("demo-mfa"));
        // Each picture is taken of the dialog as it stands, so the calls below must follow the
        // sign-in from step to step.
        const auto shoot = [this, &dir](const char *name) {
            QTest::qWait(50); // let the layout follow the state
            QVERIFY(dialog->grab().save(dir + QLatin1Char('/') + QLatin1String(name)));
        };
        shoot("account-signed-out.png");
        dialog->password_field()->setText(QStringLiteral("demo"));
        press_sign_in();
        // A half-typed code, just for the picture. setText() replaces it as a whole before the
        // real one is sent.
        dialog->code_field()->setText(QStringLiteral("12"));
        shoot("account-code.png");
        dialog->code_field()->setText(testing::totp_code());
        press_sign_in();
        shoot("account-signed-in.png");
    }
};

// Supplies main() with the application object that widgets need, then runs the private slots as
// tests. The include after it brings in the moc output, which a class with Q_OBJECT needs when it
// is defined in a .cpp file.
QTEST_MAIN(AccountDialogTest)
#include "account_dialog_test.moc"
