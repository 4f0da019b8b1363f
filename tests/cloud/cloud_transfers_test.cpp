// Transfers between the two panes of the Cloud File Manager, against the local stand-in service on the
// offscreen platform: what an upload refuses before reading, and what a download writes.

#include "cloud/cloud_names.h"
#include "cloud/local_pane.h"
#include "cloud/upload_worker.h"
#include "cloud_fixture.h"
#include "plain_user_rights.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include <sys/stat.h>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class CloudTransfersTest : public QObject {
    Q_OBJECT
    CloudFixture f;
    // A second stand-in that also serves its site over TLS, made on first use (curl trusts its
    // certificate through SSL_CERT_FILE).
    std::unique_ptr<StandIn> secure;
    QTemporaryDir cert_dir;

    StandIn *secure_service() {
        if (secure)
            return secure.get();
        const QString cert = cert_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = cert_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                       "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                       "-out", cert});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return nullptr;
        auto made = std::make_unique<StandIn>();
        if (!made->start(cert, key))
            return nullptr;
        qputenv("SSL_CERT_FILE", QFile::encodeName(cert));
        secure = std::move(made);
        return secure.get();
    }

    // The private address the service names for an object, as its record gives it.
    QString private_url_of(const StandIn &service, const QString &id, const QString &token) const {
        HttpRequest q = HttpRequest::get(service.site() + "/v1/cloud/screenshots/" + id);
        q.set_bearer(token);
        return json_text(json_object_or_empty(HttpClient().perform(q).body), "private_url");
    }

    // Which of the picture's private addresses were asked for at a service.
    static int private_requests(const StandIn &service) {
        int n = 0;
        for (const Json &r : service.log())
            n += QString::fromStdString(r.value("path", std::string())).startsWith("/private/") ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() { QVERIFY2(f.start(), qPrintable(f.service.failure())); }
    void init() { f.fresh(); }

    // A file is refused by its size before a byte of it is read; a file that cannot be read says so.
    void upload_refusals_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("text"); // %1: the path
        const QString too_large = "Could not upload big.png:\n\nThe file is larger than 1.0 GB, the most one upload "
                                  "takes.";
        QTest::newRow("over the limit") << UPLOAD_MAX_BYTES + 1 << true << too_large;
        // Were it opened, the refusal would be the read error.
        QTest::newRow("over the limit, unreadable") << UPLOAD_MAX_BYTES + 1 << false << too_large;
        QTest::newRow("unreadable") << qint64(2000) << false << "Could not read:\n%1\n\nPermission denied";
    }
    void upload_refusals() {
        QFETCH(qint64, size);
        QFETCH(bool, readable);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath("big.png");
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(size)); // sparse: no disk space is taken
        big.close();
        if (!readable)
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        auto window = f.listed_window();
        f.service.clear_log();
        auto seen = answer_modals({ok_button()});
        {
            PlainUserRights plain;
            window->upload_local_files({path});
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        QCOMPARE(seen->titles.value(0), QString("Upload to Vexmira Cloud"));
        QCOMPARE(seen->texts.value(0), text.contains("%1") ? text.arg(path) : text);
        QVERIFY(f.service.requests("/v1/cloud/screenshots", "POST").empty());
    }

    // Refused names are listed, the first ten only; a worker's failure gives the upload's message.
    void upload_refusals_and_failures_data() {
        QTest::addColumn<int>("pdfs");
        QTest::addColumn<bool>("service_full");
        QTest::addColumn<QStringList>("texts");
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten << QStringLiteral("paper%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        const QString listed = "This first drag-and-drop checkpoint accepts PNG and JPEG images only.\n\n"
                               "Not uploaded:\n";
        QTest::newRow("twelve refused, ten listed")
            << 12 << false << QStringList({listed + ten.join('\n'), "Uploaded successfully:\n\none.png"});
        QTest::newRow("the service refuses the upload")
            << 0 << true << QStringList({"Could not upload one.png:\n\nYour Vexmira Cloud storage is full."});
    }
    void upload_refusals_and_failures() {
        QFETCH(int, pdfs);
        QFETCH(bool, service_full);
        QFETCH(QStringList, texts);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 1; i <= pdfs; ++i) {
            QFile pdf(dir.filePath(QStringLiteral("paper%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(pdf.open(QIODevice::WriteOnly));
            pdf.write("%PDF");
            paths << pdf.fileName();
        }
        QFile png(dir.filePath("one.png"));
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(png_bytes(Qt::red));
        png.close();
        paths << png.fileName();
        if (service_full)
            f.service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 10}});
        auto window = f.listed_window();
        QList<Answer> answers;
        for (qsizetype i = 0; i < texts.size(); ++i)
            answers << ok_button();
        auto seen = answer_modals(answers);
        QSignalSpy listed(window.get(), &CloudFileManagerWindow::files_listed);
        window->upload_local_files(paths);
        QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), int(texts.size()), 10000);
        QCOMPARE(seen->texts, texts);
        QCOMPARE(seen->titles.last(), service_full ? QString("Upload to Vexmira Cloud") : QString("Vexmira Cloud"));
        // A successful upload reloads the list; a failed one does not.
        if (!service_full)
            QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 10000);
        else
            QCOMPARE(f.service.requests("/v1/cloud/files", "GET").size(), std::size_t(1));
    }

    // The picture goes to its private address without the bearer header; only the object record has it.
    void private_address_gets_no_authorization() {
        const QByteArray bytes = png_bytes(Qt::magenta);
        const QString id = f.upload("Photo.png", bytes);
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Photo.png");
        f.service.clear_log();
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.png");
        auto seen = answer_modals({file(path)});
        window->save_selected();
        QTRY_COMPARE_WITH_TIMEOUT(read_all(path), bytes, 10000);
        int record = 0, file = 0;
        for (const Json &r : f.service.log()) {
            const QString where = QString::fromStdString(r.value("path", std::string()));
            const bool bearer = r["headers"].contains("authorization");
            if (where == "/v1/cloud/screenshots/" + id) {
                ++record;
                QCOMPARE(QString::fromStdString(r["headers"]["authorization"].get<std::string>()), "Bearer " + f.token);
            } else if (where.startsWith("/private/")) {
                ++file;
                QVERIFY2(!bearer, "the private address got the bearer header");
            }
        }
        QCOMPARE(record, 1);
        QCOMPARE(file, 1);
    }

    // Save As... and a drag to My Computer meet a picture address that moves or breaks: a 302 to the
    // picture saves it whole; a 302 from https down to plain http (never followed), a 404 and a body cut
    // short save nothing and say why.
    void picture_address_faults_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error"); // a part of the error shown; empty when the file is saved
        for (const char *road : {"save", "drag"}) {
            QTest::addRow("%s, 302 to the picture", road) << road << "redirect" << "";
            QTest::addRow("%s, 302 down to http", road) << road << "down" << "insecure address";
            QTest::addRow("%s, 404", road) << road << "missing" << "HTTP 404";
            QTest::addRow("%s, body cut short", road) << road << "cut" << "Could not reach 127.0.0.1: ";
        }
    }
    void picture_address_faults() {
        QFETCH(QString, road);
        QFETCH(QString, how);
        QFETCH(QString, error);
        const QByteArray bytes = png_bytes(Qt::darkYellow);
        const QString id = f.upload("Moved.png", bytes);
        QVERIFY(!id.isEmpty());
        const QString real = private_url_of(f.service, id, f.token);
        QVERIFY(real.startsWith("http://127.0.0.2:"));
        QString address;
        if (how == "redirect") {
            address = f.service.site() + "/_control/redirect?to=" + QUrl::toPercentEncoding(real);
        } else if (how == "down") {
            StandIn *tls = secure_service();
            QVERIFY(tls);
            address = tls->tls_site() + "/_control/redirect?to=" + QUrl::toPercentEncoding(real);
        } else if (how == "missing") {
            // A file the file host does not have (a changed signed address would be refused with 403).
            QUrl gone(real);
            gone.setPath(QStringLiteral("/legacy/gone.png"));
            gone.setQuery(QString());
            address = gone.toString();
        } else {
            f.service.control("POST", QStringLiteral("release"), Json{{"version", "9.9.9"}});
            address = f.service.site() + "/downloads/vexmira_9.9.9_amd64.deb?stall_after=10&stall_ms=50";
        }
        f.service.script({{"path", ("/v1/cloud/screenshots/" + id).toStdString()},
                          {"status", 200},
                          {"body", Json{{"ok", true}, {"private_url", address.toStdString()}}}});
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Moved.png");
        f.service.clear_log();
        QTemporaryDir dir;
        const QString target = QDir(dir.path()).filePath("Moved.png");
        std::shared_ptr<SeenDialogs> seen;
        if (road == "save") {
            seen = answer_modals({error.isEmpty() ? file(target) : ok_button()});
            window->save_selected();
        } else {
            seen = answer_modals({ok_button()});
            window->download_cloud_file(id, "Moved.png", dir.path());
        }
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(read_all(target), bytes, 10000);
            if (road == "drag") {
                QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 10000);
                QCOMPARE(seen->texts.value(0), "Copied from My Vexmira Cloud to My Computer:\n\n" + target);
            }
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 20000);
            QCOMPARE(seen->titles.value(0), QString("Vexmira Cloud"));
            QVERIFY2(seen->texts.value(0).contains(error), qPrintable(seen->texts.value(0)));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 error.isEmpty() ? QStringList{"Moved.png"} : QStringList());
        // A redirect down to plain http is refused before the plain address is asked.
        if (how == "down")
            QCOMPARE(private_requests(f.service), 0);
        f.service.control("DELETE", QStringLiteral("script"));
    }

    // A site that is not plain http on this machine may not name a plain http address for a private
    // picture: Save As..., a drag to My Computer and the hover preview all refuse it before asking.
    void plain_http_picture_from_a_secure_site_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Save As...") << "save";
        QTest::newRow("drag to My Computer") << "drag";
        QTest::newRow("hover preview") << "hover";
    }
    void plain_http_picture_from_a_secure_site() {
        QFETCH(QString, road);
        StandIn *tls = secure_service();
        QVERIFY(tls);
        tls->reset();
        const QString token = tls->session();
        HttpRequest up;
        up.method = "POST";
        up.url = tls->site() + QStringLiteral("/v1/cloud/screenshots");
        up.set_bearer(token);
        up.parts.push_back({"file", "Plain.png", "image/png", png_bytes(Qt::darkRed)});
        const QString id = json_text(json_object_or_empty(HttpClient().perform(up).body), "object_id");
        QVERIFY(!id.isEmpty());
        QVERIFY(private_url_of(*tls, id, token).startsWith("http://127.0.0.2:"));
        const ServiceConfig config = ServiceConfig::for_site(tls->tls_site(), tls->legacy_prefix());
        auto window = std::make_unique<CloudFileManagerWindow>(config, f.icon, token);
        QSignalSpy listed(window.get(), &CloudFileManagerWindow::files_listed);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->refresh();
        QVERIFY(listed.wait(10000));
        QTableWidget *table = CloudFixture::table_of(window.get());
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);
        tls->clear_log();
        QTemporaryDir dir;
        const QString record = "/v1/cloud/screenshots/" + id;
        if (road == "hover") {
            QLabel *preview = table->viewport()->findChild<QLabel *>();
            QVERIFY(preview);
            QTest::mouseMove(table->viewport(), table->visualRect(table->model()->index(0, 0)).center());
            QTRY_COMPARE_WITH_TIMEOUT(tls->requests(record, "GET").size(), std::size_t(1), 10000);
            // The refused fetch ends with the preview gone; a fetched picture would be shown instead.
            QTRY_VERIFY_WITH_TIMEOUT(preview->isHidden(), 10000);
            QVERIFY(preview->pixmap().isNull());
        } else {
            table->selectRow(0);
            auto seen = answer_modals({ok_button()});
            if (road == "save")
                window->save_selected();
            else
                window->download_cloud_file(id, "Plain.png", dir.path());
            QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 10000);
            QVERIFY2(seen->texts.value(0).contains("not secure"), qPrintable(seen->texts.value(0)));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        }
        QCOMPARE(tls->requests(record, "GET").size(), std::size_t(1));
        QCOMPARE(private_requests(*tls), 0);
    }

    // A file as large as an upload may be comes back whole through Save As... and a drag to the computer
    // (streamed to disk); opening it, which decodes it in memory, says that it is too large to open.
    void large_file_back_to_the_computer_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Save As...") << "save";
        QTest::newRow("drag to My Computer") << "drag";
        QTest::newRow("Open") << "open";
    }
    void large_file_back_to_the_computer() {
        QFETCH(QString, how);
        QByteArray bytes = png_bytes(Qt::blue);
        bytes.append(QByteArray(60000000 - bytes.size(), 'v'));
        const QString id = f.upload("Big.png", bytes);
        QVERIFY(!id.isEmpty());
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Big.png");
        QTemporaryDir dir;
        const QString path = dir.filePath("Big.png");
        if (how == "save") {
            auto seen = answer_modals({file(path)});
            window->save_selected();
            // The file lands whole in one step, once the dialog has been answered.
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(bytes.size()), 60000);
            QCOMPARE(seen->titles, QStringList{"Save Vexmira Cloud file"});
        } else if (how == "drag") {
            auto seen = answer_modals({ok_button()});
            window->download_cloud_file(id, "Big.png", dir.path());
            QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 60000);
            QCOMPARE(seen->texts.value(0), "Copied from My Vexmira Cloud to My Computer:\n\n" + path);
        } else {
            auto seen = answer_modals({ok_button()});
            window->open_selected();
            QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 60000);
            QCOMPARE(seen->texts.value(0),
                     QString("The file is larger than 50 MiB, too large to open. Save As... keeps a copy of it."));
            return;
        }
        QCOMPARE(read_all(path), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Big.png"});
    }

    // Each way a drop onto My Computer can fail gives its message and leaves what is on the disk alone.
    void drop_failures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text"); // %1: the target path
        QTest::newRow("fetch error") << "fetch error" << "Gone for good.";
        QTest::newRow("write error") << "write error"
                                     << "Vexmira could not save the file to:\n\n%1\n\nPermission denied";
        QTest::newRow("refused name") << "refused name"
                                      << "Vexmira cannot save a Cloud file under this name:\n\nfolder/..";
        QTest::newRow("file appears meanwhile") << "appears"
                                                << "Vexmira could not save the file to:\n\n%1\n\n"
                                                   "A file of that name appeared meanwhile.";
    }
    void drop_failures() {
        QFETCH(QString, how);
        QFETCH(QString, text);
        const QString id = f.upload("Photo.png", png_bytes(Qt::darkGreen));
        auto window = f.listed_window();
        QTemporaryDir dir;
        const QString target = QDir(dir.path()).filePath("Photo.png");
        const QString record_path = "/v1/cloud/screenshots/" + id;
        if (how == "fetch error")
            f.service.script({{"path", record_path.toStdString()}, {"status", 410},
                              {"body", Json{{"ok", false}, {"error", "Gone for good."}}}});
        if (how == "write error")
            QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        auto seen = answer_modals({ok_button()});
        // Until the result is handled, on this thread, the folder's bits count also for root.
        auto plain = std::make_unique<PlainUserRights>();
        window->download_cloud_file(id, how == "refused name" ? "folder/.." : "Photo.png", dir.path());
        if (how == "appears") {
            // A file of the name turns up while the fetch runs: the download's result is handled on this
            // thread, so not before this test returns to the event loop.
            QFile other(target);
            QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            other.write("theirs");
            other.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        plain.reset();
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QCOMPARE(seen->titles.value(0), QString("Vexmira Cloud"));
        QCOMPARE(seen->texts.value(0), text.contains("%1") ? text.arg(target) : text);
        QCOMPARE(read_all(target), how == "appears" ? QByteArray("theirs") : QByteArray("<missing>"));
    }

    // A cloud file dropped on a file row of the tree lands beside that file; on a folder row, inside it.
    void drop_on_a_tree_row_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("saved"); // relative to the folder shown
        QTest::newRow("on a file") << "notes.txt" << "Tree.png";
        QTest::newRow("on a folder") << "sub" << "sub/Tree.png";
    }
    void drop_on_a_tree_row() {
        QFETCH(QString, row);
        QFETCH(QString, saved);
        const QByteArray bytes = png_bytes(Qt::darkBlue);
        const QString id = f.upload("Tree.png", bytes);
        auto window = f.listed_window();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("sub");
        QFile notes(QDir(dir.path()).filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        auto *pane = window->findChild<LocalPane *>();
        QVERIFY(pane->show_folder(dir.path()));
        auto *tree = pane->findChild<QTreeView *>();
        QModelIndex index;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QAbstractItemModel *model = tree->model();
                for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
                    if (model->index(r, 0, tree->rootIndex()).data().toString() == row)
                        index = model->index(r, 0, tree->rootIndex());
                return index.isValid();
            }(),
            10000);
        auto mime = std::make_unique<QMimeData>();
        mime->setData(CLOUD_MIME, (id + "\nTree.png").toUtf8());
        auto seen = answer_modals({ok_button()});
        drop_on(tree, mime.get(), tree->visualRect(index).center());
        QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 10000);
        const QString target = QDir(dir.path()).filePath(saved);
        QCOMPARE(seen->texts.value(0), "Copied from My Vexmira Cloud to My Computer:\n\n" + target);
        QCOMPARE(read_all(target), bytes);
    }
};

QTEST_MAIN(CloudTransfersTest)
#include "cloud_transfers_test.moc"
