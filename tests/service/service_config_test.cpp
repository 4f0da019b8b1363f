// Service addresses from the build defaults and the environment.

#include "core/app_info.h"
#include "core/service_config.h"

#include <QTest>

using namespace vexmira;

// Checks how ServiceConfig::from_environment turns environment variables into service addresses.
// Qt Test runs from_environment once for each row of from_environment_data. Each row holds
// KEY=value strings and the four expected addresses, and the strings fill a fresh
// QProcessEnvironment, so variables set on the test machine cannot change the result.
class ServiceConfigTest : public QObject {
    Q_OBJECT

private slots:
    void from_environment_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("update");
        const QString d = QStringLiteral(VEXMIRA_DEFAULT_SITE);
        const QString l = QStringLiteral(VEXMIRA_DEFAULT_LEGACY_HOST);
        QTest::newRow("defaults") << QStringList{} << d << l << d << d + "/downloads/latest.json";
        // These variables exist but hold an empty string, which must give the same addresses as
        // the row with none set.
        QTest::newRow("empty values count as unset")
            << QStringList{"VEXMIRA_SITE=", "VEXMIRA_API="} << d << l << d << d + "/downloads/latest.json";
        // The trailing slash is dropped before paths are appended, otherwise the update address
        // would contain "8080//downloads". The legacy host is not derived from the site and keeps
        // its default.
        QTest::newRow("site moves everything derived")
            << QStringList{"VEXMIRA_SITE=http://127.0.0.1:8080/"} << "http://127.0.0.1:8080" << l
            << "http://127.0.0.1:8080"
            << "http://127.0.0.1:8080/downloads/latest.json";
        QTest::newRow("api and update alone") << QStringList{"VEXMIRA_API=http://127.0.0.1:9/api/",
                                                             "VEXMIRA_UPDATE_URL=http://127.0.0.1:9/l.json"}
                                              << d << l << "http://127.0.0.1:9/api"
                                              << "http://127.0.0.1:9/l.json";
        QTest::newRow("legacy gets its slash")
            << QStringList{"VEXMIRA_LEGACY_HOST=http://127.0.0.2:7/legacy"} << d
            << "http://127.0.0.2:7/legacy/" << d << d + "/downloads/latest.json";
    }
    void from_environment() {
        QFETCH(QStringList, env);
        QFETCH(QString, site);
        QFETCH(QString, legacy);
        QFETCH(QString, api);
        QFETCH(QString, update);
        QProcessEnvironment e;
        // Splits at the first '=' only: the second section call runs to the end of the string, so
        // a value may itself contain '='.
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        const ServiceConfig c = ServiceConfig::from_environment(e);
        QCOMPARE(c.site, site);
        QCOMPARE(c.legacy_file_host_prefix, legacy);
        QCOMPARE(c.api_base, api);
        QCOMPARE(c.update_url, update);
        // Object URLs, share links and the user agent follow the site, never VEXMIRA_API.
        QCOMPARE(c.cloud_screenshot_prefix, site + "/v1/cloud/screenshots/");
        QCOMPARE(c.share_prefix, site + "/s/");
        QCOMPARE(c.object_url(QStringLiteral("abc")), site + "/v1/cloud/screenshots/abc");
        QCOMPARE(c.user_agent, QStringLiteral("Vexmira/") + APP_VERSION + " (+" + site + ")");
        // A fixed version, unlike user_agent above, so a change of APP_VERSION must not alter it.
        QCOMPARE(c.cloud_user_agent, QStringLiteral("Vexmira/3.1.6"));
    }
};

QTEST_GUILESS_MAIN(ServiceConfigTest)
#include "service_config_test.moc"
