// The installed package updates itself from the tray. Run by package_install.sh while the package is
// installed, on a display with a tray host: /usr/bin/vexmira, built with the publisher's key, starts
// against the stand-in service (plain http on loopback, which an installed copy trusts only for signed
// packages), which publishes a newer version whose Debian package is the one given. First the record
// carries a signature made with another key: "Check for updates…" offers the version, "Download and
// install" downloads it, the program's own check refuses it and says why, and nothing is installed.
// Then the record carries the publisher's signature: the download is handed to the package's helper
// through /usr/bin/pkexec, which this machine lacks: a stand-in put there for the test records its
// arguments, the digest of the file it was given and the polkit action that names the helper, then
// runs the helper as the real one would after the administrator agreed (this test runs as root). The
// helper checks digest, signature and version on its own copy and installs it with apt-get, the
// program quits and starts again from the new package.
//
// Environment: VEXMIRA_NEW_PACKAGE (the newer .deb), VEXMIRA_NEW_VERSION (its version),
// VEXMIRA_NEW_SIGNATURE (the publisher's signature of it), VEXMIRA_STRANGER_SIGNATURE (another key's).
#include "screen.h"
#include "stand_in.h"
#include "tray_host.h"
#include "wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using vexmira::HttpClient;
using vexmira::HttpRequest;
using vexmira::Json;
using namespace vexmira::test;
using vexmira::testing::StandIn;

namespace {

const QString INSTALLED = QStringLiteral("/usr/bin/vexmira");
const QString PKEXEC = QStringLiteral("/usr/bin/pkexec");
const QString HELPER = QStringLiteral("/usr/libexec/vexmira/vexmira-update-helper");

QString installed_version() {
    return run(QStringLiteral("dpkg-query"), {"-W", "-f=${Version}", "vexmira"}).out.trimmed();
}

QByteArray file_digest(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

} // namespace

class PackageUpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void check_for_updates_installs_the_newer_package();
    void cleanupTestCase();

private:
    QProcessEnvironment environment() const;
    bool publish(const QString &signature);
    void download_from_the_offer(const QString &shot);

    StandIn service;
    QTemporaryDir tool_dir;
    QString new_version;
    QString package_name;
    qsizetype package_size = 0;
    QByteArray served_digest;
    QProcess instance;
    bool placed_pkexec = false;
};

QProcessEnvironment PackageUpdateTest::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXMIRA_SITE"), service.site());
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), service.legacy_prefix());
    env.insert(QStringLiteral("VEXMIRA_UPDATE_URL"), service.site() + QStringLiteral("/downloads/latest.json"));
    return env;
}

void PackageUpdateTest::initTestCase() {
    shots_folder = QStringLiteral("package-update");
    QDir(shots_dir()).removeRecursively();
    const QString package = qEnvironmentVariable("VEXMIRA_NEW_PACKAGE");
    new_version = qEnvironmentVariable("VEXMIRA_NEW_VERSION");
    if (package.isEmpty() || new_version.isEmpty())
        QSKIP("run by package_install.sh with VEXMIRA_NEW_PACKAGE and VEXMIRA_NEW_VERSION set");
    QVERIFY2(QFileInfo(INSTALLED).isExecutable(), "the package is not installed");
    QVERIFY(installed_version() != new_version);
    QVERIFY2(service.start(), qPrintable(service.failure()));

    // The newer package at the service.
    QFile file(package);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(package));
    const QByteArray bytes = file.readAll();
    package_name = QFileInfo(package).fileName();
    package_size = bytes.size();
    HttpRequest put;
    put.method = "PUT";
    put.url = service.site() + QStringLiteral("/_control/packages/") + package_name;
    put.body = bytes;
    put.set_header("Content-Type", "application/octet-stream");
    const auto stored = HttpClient().perform(put);
    QCOMPARE(stored.status, 200);
    served_digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QVERIFY(!qEnvironmentVariable("VEXMIRA_NEW_SIGNATURE").isEmpty());
    QVERIFY(!qEnvironmentVariable("VEXMIRA_STRANGER_SIGNATURE").isEmpty());

    // The stand-in package tool, where the program looks for it. A real one is never replaced.
    QVERIFY(tool_dir.isValid());
    if (QFileInfo::exists(PKEXEC))
        QFAIL("a pkexec is installed at /usr/bin/pkexec; this test does not replace it");
    QFile script(PKEXEC);
    QVERIFY2(script.open(QIODevice::WriteOnly), qPrintable(script.errorString()));
    placed_pkexec = true;
    script.write("#!/bin/sh\n"
                 "# vexmira test stand-in pkexec\n"
                 "dir='" + tool_dir.path().toUtf8() + "'\n"
                 "printf '%s\\n' \"$@\" > \"$dir/arguments.tmp\"\n"
                 "sha256sum \"$2\" | cut -d' ' -f1 > \"$dir/digest\"\n"
                 // The action whose exec.path names the program: its message is what the prompt shows.
                 "grep -l \"exec.path\\\">$1<\" /usr/share/polkit-1/actions/*.policy > \"$dir/policy\"\n"
                 "mv \"$dir/arguments.tmp\" \"$dir/arguments\"\n"
                 // pkexec names the user who asked.
                 "export PKEXEC_UID=$(id -u)\n"
                 "exec \"$@\" > \"$dir/output\" 2>&1\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    instance.setProcessEnvironment(environment());
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(INSTALLED, {});
    QVERIFY2(instance.waitForStarted(10000), qPrintable(instance.errorString()));
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the tray icon never docked");
}

// The version record names the package with its digest and `signature`. The body comes in paced
// pieces of 64 KiB, about four seconds in all, so the progress dialog can be seen.
bool PackageUpdateTest::publish(const QString &signature) {
    const qsizetype pieces = (package_size + 65535) / 65536;
    const Json record = {
        {"version", new_version.toStdString()},
        {"notes", "Sharper <b>arrows</b> & faster uploads."},
        {"page", (service.site() + QStringLiteral("/#download")).toStdString()},
        {"linux",
         {{"url", (service.site() + QStringLiteral("/downloads/%1?pace_ms=%2").arg(package_name).arg(4000 / pieces + 1))
                      .toStdString()},
          {"sha256", served_digest.toStdString()},
          {"size", package_size},
          {"signature", signature.toStdString()}}}};
    HttpRequest latest = HttpRequest::json("PUT", service.site() + QStringLiteral("/_control/latest"), record);
    return HttpClient().perform(latest).status == 200;
}

// From the tray menu's "Check for updates…" through the offer's "Download and install" to the
// download's progress dialog; screenshots named after `shot`.
void PackageUpdateTest::download_from_the_offer(const QString &shot) {
    const std::optional<QPoint> entry = tray_menu_entry(QStringLiteral("Check"));
    QVERIFY2(entry, "no \"Check for updates…\" entry in the tray menu (see package-update/read-Check.png)");
    screenshot(shot + QStringLiteral("-tray-menu.png"));
    click(*entry);

    // The offer names the new version and offers to install it.
    std::optional<Window> offer;
    QVERIFY2(eventually([&] { return bool(offer = window_named(QStringLiteral("^Vexmira update$"))); }, 30000),
             "no update offer after \"Check for updates…\"");
    QTest::qWait(500);
    screenshot(shot + QStringLiteral("-offer.png"));
    std::optional<QPoint> install;
    QVERIFY2(eventually([&] {
                 offer = window_named(QStringLiteral("^Vexmira update$"));
                 if (!offer)
                     return false;
                 const QList<Word> words = read_words(offer->geometry, QStringLiteral("offer"));
                 for (const Word &w : words)
                     if (w.text.startsWith(QLatin1String("Download")))
                         install = w.centre;
                 return install && has_word(words, new_version);
             }),
             "the offer shows no new version or no \"Download and install\" (see package-update/read-offer.png)");
    click(*install);

    // The download shows its progress.
    QVERIFY2(eventually(
                 [&] {
                     const auto dialog = window_named(QStringLiteral("^Vexmira update$"));
                     return dialog &&
                            has_word(read_words(dialog->geometry, QStringLiteral("progress")),
                                     QStringLiteral("Downloading"));
                 },
                 10000),
             "no download progress (see package-update/read-progress.png)");
    screenshot(shot + QStringLiteral("-progress.png"));
}

void PackageUpdateTest::check_for_updates_installs_the_newer_package() {
    // Signed with another key: downloaded, refused by the program's own check, nothing installed.
    QVERIFY(publish(qEnvironmentVariable("VEXMIRA_STRANGER_SIGNATURE")));
    download_from_the_offer(QStringLiteral("stranger"));
    if (QTest::currentTestFailed())
        return;
    std::optional<Window> refusal;
    QList<Word> refusal_words;
    QVERIFY2(eventually(
                 [&] {
                     refusal = window_named(QStringLiteral("^Vexmira update$"));
                     return refusal && has_word(refusal_words = read_words(refusal->geometry, QStringLiteral("refusal")),
                                                QStringLiteral("signed"));
                 },
                 60000),
             "no refusal of the package signed with another key (see package-update/read-refusal.png)");
    screenshot(QStringLiteral("stranger-refused.png"));
    QVERIFY(has_word(refusal_words, QStringLiteral("publisher's")));
    std::optional<QPoint> ok;
    for (const Word &w : refusal_words)
        if (w.text.contains(QLatin1String("OK")))
            ok = w.centre;
    // The button's icon can come out of the reading as a letter glued to "OK"; the box's one button
    // then sits in its bottom right corner.
    if (!ok)
        ok = refusal->geometry.bottomRight() - QPoint(52, 24);
    click(*ok);
    QVERIFY2(eventually([] { return !window_named(QStringLiteral("^Vexmira update$")); }, 20000),
             "the refusal did not close");
    QVERIFY(!QFileInfo::exists(tool_dir.filePath(QStringLiteral("arguments"))));
    QVERIFY(installed_version() != new_version);
    QCOMPARE(instance.state(), QProcess::Running);

    // Signed with the publisher's key: installed.
    QVERIFY(publish(qEnvironmentVariable("VEXMIRA_NEW_SIGNATURE")));
    download_from_the_offer(QStringLiteral("publisher"));
    if (QTest::currentTestFailed())
        return;

    // The package tool got the downloaded file, which holds what the service served.
    const QString recorded = tool_dir.filePath(QStringLiteral("arguments"));
    QVERIFY2(eventually([&] { return QFileInfo::exists(recorded); }, 60000), "pkexec was never started");
    QFile arguments(recorded);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    const QStringList words = QString::fromUtf8(arguments.readAll()).split('\n', Qt::SkipEmptyParts);
    // pkexec runs the package's helper, under the polkit action of its own, with the file, its
    // published digest, the offered version and the publisher's signature; the helper installs its own
    // checked copy.
    QCOMPARE(words.size(), 5);
    QCOMPARE(words[0], HELPER);
    QCOMPARE(words[2], QString::fromLatin1(served_digest));
    QCOMPARE(words[3], new_version);
    QCOMPARE(words[4], qEnvironmentVariable("VEXMIRA_NEW_SIGNATURE"));
    QFile policy(tool_dir.filePath(QStringLiteral("policy")));
    QVERIFY(policy.open(QIODevice::ReadOnly));
    QCOMPARE(policy.readAll().trimmed(), QByteArray("/usr/share/polkit-1/actions/com.vexmira.update.policy"));
    const QString downloaded = words[1];
    QVERIFY2(QFileInfo(downloaded).isAbsolute(), qPrintable(downloaded));
    QCOMPARE(QFileInfo(downloaded).fileName(), QStringLiteral("vexmira_%1_amd64.deb").arg(new_version));
    QFile digest(tool_dir.filePath(QStringLiteral("digest")));
    QVERIFY(digest.open(QIODevice::ReadOnly));
    QCOMPARE(digest.readAll().trimmed(), served_digest);
    QCOMPARE(file_digest(downloaded), served_digest);

    // Installed, the program quits and comes back from the new package.
    QVERIFY2(instance.waitForFinished(120000), "the program did not quit after the install");
    QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance.exitCode(), 0);
    QFile output(tool_dir.filePath(QStringLiteral("output")));
    const QByteArray said = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
    QVERIFY2(installed_version() == new_version, said.constData());
    QVERIFY2(eventually([] { return !docked_icon().isEmpty(); }, 30000), "the program did not start again");
    screenshot(QStringLiteral("restarted.png"));

    // The program that came back is the new build: asked for updates, it sends its own version and
    // says that it is the latest.
    service.clear_log();
    const std::optional<QPoint> again = tray_menu_entry(QStringLiteral("Check"));
    QVERIFY2(again, "no \"Check for updates…\" entry in the restarted program's tray menu");
    click(*again);
    const QString agent = QStringLiteral("Vexmira/") + new_version + QStringLiteral(" ");
    QString sent;
    QVERIFY2(eventually(
                 [&] {
                     for (const Json &r : service.requests(QStringLiteral("/downloads/latest.json"))) {
                         sent = QString::fromStdString(r["headers"].value("user-agent", std::string()));
                         if (sent.startsWith(agent))
                             return true;
                     }
                     return false;
                 },
                 30000),
             qPrintable("the restarted program did not ask as " + agent + " (last: " + sent + ")"));
    QVERIFY2(eventually(
                 [&] {
                     const auto answer = window_named(QStringLiteral("^Vexmira updates$"));
                     if (!answer)
                         return false;
                     const QList<Word> latest_words = read_words(answer->geometry, QStringLiteral("latest"));
                     return has_word(latest_words, QStringLiteral("latest")) &&
                            std::any_of(latest_words.begin(), latest_words.end(),
                                        [&](const Word &w) { return w.text.contains(new_version); });
                 },
                 30000),
             "the restarted program does not say it has the latest version (see package-update/read-latest.png)");
    screenshot(QStringLiteral("latest.png"));

    // The restarted copy ends on its own quit command.
    QProcess quit;
    quit.setProcessEnvironment(environment());
    quit.start(INSTALLED, {QStringLiteral("--quit")});
    QVERIFY(quit.waitForFinished(20000));
    QCOMPARE(quit.exitCode(), 0);
    QVERIFY2(eventually([] { return docked_icon().isEmpty(); }, 20000), "the restarted program did not quit");
}

void PackageUpdateTest::cleanupTestCase() {
    if (instance.state() != QProcess::NotRunning) {
        instance.kill();
        instance.waitForFinished(5000);
    }
    if (placed_pkexec)
        QFile::remove(PKEXEC);
    service.stop();
}

QTEST_MAIN(PackageUpdateTest)

#include "package_update_test.moc"
