// Choosing another server: the address check, the settings file that remembers the choice, the
// configuration that follows it, and the Account dialog's "Other server…" against two local services.

#include "cloud/account_dialog.h"
#include "core/server_choice.h"
#include "core/service_config.h"
#include "stand_in.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vexmira;
using vexmira::testing::StandIn;

class ServerChoiceTest : public QObject {
    Q_OBJECT

    StandIn first;
    StandIn second;
    QTemporaryDir folder;
    std::unique_ptr<AccountDialog> dialog;

    QString settings() const { return folder.filePath(QStringLiteral("Vexmira/Vexmira.conf")); }

    void make(const ServiceConfig &config) {
        QFile::remove(settings());
        dialog = std::make_unique<AccountDialog>(config);
        dialog->set_settings_file(settings());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    bool idle() const { return dialog->sign_in_button()->isEnabled() || dialog->sign_in_button()->isHidden(); }
    void sign_in_as_demo() {
        dialog->username_field()->setText(QStringLiteral("demo"));
        dialog->password_field()->setText(QStringLiteral("demo"));
        QTest::mouseClick(dialog->sign_in_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    }
    void open_server_field() {
        QVERIFY(!dialog->server_field()->isVisible());
        emit dialog->other_server_link()->linkActivated(QStringLiteral("server"));
        QVERIFY(dialog->server_field()->isVisible());
    }
    // The dialog as it looks now, kept in $TMPDIR/server-choice/ for a look after the run.
    void look(const QString &name) {
        QDir().mkpath(QDir::temp().filePath(QStringLiteral("server-choice")));
        dialog->grab().save(QDir::temp().filePath(QStringLiteral("server-choice/") + name));
    }
    void choose(const QString &address) {
        dialog->server_field()->setText(address);
        QTest::mouseClick(dialog->use_server_button(), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        QVERIFY2(first.start(), qPrintable(first.failure()));
        QVERIFY2(second.start(), qPrintable(second.failure()));
        QVERIFY(folder.isValid());
    }

    void address_check_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("site"); // empty: refused
        QTest::newRow("https") << "https://cloud.example.org" << "https://cloud.example.org";
        QTest::newRow("blanks and slash") << "  https://cloud.example.org/ " << "https://cloud.example.org";
        QTest::newRow("port and path") << "https://example.org:8443/vexmira/" << "https://example.org:8443/vexmira";
        QTest::newRow("upper-case scheme") << "HTTPS://Example.org" << "https://example.org";
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8443" << "http://127.0.0.1:8443";
        QTest::newRow("http on 127.x") << "http://127.4.5.6" << "http://127.4.5.6";
        QTest::newRow("http on localhost") << "http://localhost:9000" << "http://localhost:9000";
        QTest::newRow("http on ::1") << "http://[::1]:9000" << "http://[::1]:9000";
        QTest::newRow("http elsewhere") << "http://cloud.example.org" << "";
        QTest::newRow("http on a name that starts like loopback") << "http://127.0.0.1.example.org" << "";
        QTest::newRow("http on a private address") << "http://192.168.1.2" << "";
        QTest::newRow("no scheme") << "cloud.example.org" << "";
        QTest::newRow("other scheme") << "ftp://cloud.example.org" << "";
        QTest::newRow("empty") << "   " << "";
        QTest::newRow("user and password") << "https://me:secret@cloud.example.org" << "";
        QTest::newRow("query") << "https://cloud.example.org/?next=x" << "";
        QTest::newRow("fragment") << "https://cloud.example.org/#x" << "";
        QTest::newRow("space in host") << "https://cloud example.org" << "";
    }
    void address_check() {
        QFETCH(QString, typed);
        QFETCH(QString, site);
        const ServerAddress address = check_server_address(typed);
        QCOMPARE(address.site, site);
        QCOMPARE(address.error.isEmpty(), !site.isEmpty());
    }

    void plain_http_elsewhere_says_why() {
        QVERIFY(check_server_address(QStringLiteral("http://cloud.example.org")).error.contains(QStringLiteral("https://")));
    }

    // The choice survives in the settings file; a hand-edited value that is no acceptable address, or
    // a missing or unreadable file, means no choice.
    void settings_keep_the_choice() {
        const QString file = folder.filePath(QStringLiteral("kept/Vexmira.conf"));
        QCOMPARE(load_chosen_server(file), QString());
        QVERIFY(save_chosen_server(QStringLiteral("https://cloud.example.org"), file));
        QCOMPARE(load_chosen_server(file), QStringLiteral("https://cloud.example.org"));
        QVERIFY(save_chosen_server(QString(), file));
        QCOMPARE(load_chosen_server(file), QString());

        QFile edited(file);
        QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
        edited.write("[cloud]\nserver=http://cloud.example.org\n");
        edited.close();
        QCOMPARE(load_chosen_server(file), QString());
        QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
        edited.write("\x01\x02 not a settings file [[[\n");
        edited.close();
        QCOMPARE(load_chosen_server(file), QString());
    }

    // VEXMIRA_SITE wins over the choice; a moved configuration keeps what the environment moved.
    void configuration_follows_the_choice() {
        QProcessEnvironment env;
        const QString chosen = QStringLiteral("https://mine.example.org");
        ServiceConfig c = ServiceConfig::from_environment(env, chosen);
        QCOMPARE(c.site, chosen);
        QVERIFY(!c.site_pinned);
        QCOMPARE(c.share_prefix, chosen + QStringLiteral("/s/"));
        QCOMPARE(c.update_url, chosen + QStringLiteral("/downloads/latest.json"));

        env.insert(QStringLiteral("VEXMIRA_SITE"), QStringLiteral("https://pinned.example.org"));
        c = ServiceConfig::from_environment(env, chosen);
        QCOMPARE(c.site, QStringLiteral("https://pinned.example.org"));
        QVERIFY(c.site_pinned);

        QProcessEnvironment api_env;
        api_env.insert(QStringLiteral("VEXMIRA_API"), QStringLiteral("https://api.example.org"));
        const ServiceConfig moved = ServiceConfig::from_environment(api_env).moved_to(chosen);
        QCOMPARE(moved.site, chosen);
        QCOMPARE(moved.cloud_screenshot_prefix, chosen + QStringLiteral("/v1/cloud/screenshots/"));
        QCOMPARE(moved.user_agent.endsWith(QStringLiteral("(+") + chosen + QLatin1Char(')')), true);
        QCOMPARE(moved.api_base, QStringLiteral("https://api.example.org"));
        QCOMPARE(moved.update_url, chosen + QStringLiteral("/downloads/latest.json"));
    }

    // Signed in at one server, the user moves to another: the session is gone, the choice is kept,
    // the controller hears of it, and the next sign-in goes to the new server only.
    void changing_the_server_signs_out() {
        make(first.config());
        QSignalSpy moved(dialog.get(), &AccountDialog::server_changed);
        sign_in_as_demo();
        QVERIFY(dialog->session_token().has_value());
        const auto first_logins = first.requests(QStringLiteral("/v1/auth/login")).size();

        open_server_field();
        QCOMPARE(dialog->server_field()->text(), first.site());
        look(QStringLiteral("server-field.png"));
        choose(second.site() + QStringLiteral("/"));

        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).toString(), second.site());
        QCOMPARE(load_chosen_server(settings()), second.site());
        QCOMPARE(dialog->service().site, second.site());
        QVERIFY(!dialog->session_token().has_value());
        QVERIFY(dialog->sign_in_button()->isVisible());
        QVERIFY(!dialog->cloud_button()->isEnabled());
        QVERIFY(!dialog->server_field()->isVisible());
        QVERIFY(dialog->status_line()->text().startsWith(QStringLiteral("Now using 127.0.0.1")));

        const auto second_logins = second.requests(QStringLiteral("/v1/auth/login")).size();
        sign_in_as_demo();
        QVERIFY(dialog->session_token().has_value());
        QCOMPARE(second.requests(QStringLiteral("/v1/auth/login")).size(), second_logins + 1);
        QCOMPARE(first.requests(QStringLiteral("/v1/auth/login")).size(), first_logins);
    }

    // A refused address changes nothing: the message says why, the session and the settings stay.
    void a_refused_address_changes_nothing() {
        make(first.config());
        QSignalSpy moved(dialog.get(), &AccountDialog::server_changed);
        sign_in_as_demo();
        open_server_field();
        choose(QStringLiteral("http://cloud.example.org"));
        QVERIFY(dialog->status_line()->isVisible());
        QVERIFY(dialog->status_line()->text().contains(QStringLiteral("https://")));
        QVERIFY(dialog->server_field()->isVisible());
        look(QStringLiteral("refused-address.png"));
        QCOMPARE(moved.count(), 0);
        QVERIFY(dialog->session_token().has_value());
        QVERIFY(!QFile::exists(settings()));
        QCOMPARE(dialog->service().site, first.site());
    }

    // Enter in the address field uses the server; it does not press Sign In with it.
    void enter_in_the_field_uses_the_server() {
        make(first.config());
        QSignalSpy moved(dialog.get(), &AccountDialog::server_changed);
        dialog->username_field()->setText(QStringLiteral("demo"));
        dialog->password_field()->setText(QStringLiteral("demo"));
        const auto logins = first.requests(QStringLiteral("/v1/auth/login")).size() +
                            second.requests(QStringLiteral("/v1/auth/login")).size();
        open_server_field();
        dialog->server_field()->setText(second.site());
        QTest::keyClick(dialog->server_field(), Qt::Key_Return);
        QCOMPARE(moved.count(), 1);
        QVERIFY(idle());
        QCOMPARE(first.requests(QStringLiteral("/v1/auth/login")).size() +
                     second.requests(QStringLiteral("/v1/auth/login")).size(),
                 logins);
    }

    // With VEXMIRA_SITE set, the field shows the site but cannot change it.
    void the_environment_pins_the_server() {
        QProcessEnvironment env;
        env.insert(QStringLiteral("VEXMIRA_SITE"), first.site());
        make(ServiceConfig::from_environment(env, second.site()));
        QCOMPARE(dialog->service().site, first.site());
        open_server_field();
        QVERIFY(!dialog->server_field()->isEnabled());
        QVERIFY(!dialog->use_server_button()->isEnabled());
        QVERIFY(dialog->status_line()->text().contains(QStringLiteral("VEXMIRA_SITE")));
    }
};

QTEST_MAIN(ServerChoiceTest)
#include "server_choice_test.moc"
