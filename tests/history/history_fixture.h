#pragma once

// What the History window's tests against the stand-in service share: a window over a written
// history, the service with its uploads, legacy files and frames, and the browser's stand-in.

#include "test_files.h"
#include "core/cloud_reply.h"
#include "core/private_fetch.h"
#include "editor/annotation_canvas.h"
#include "editor/screenshot_editor.h"
#include "history/frame_links.h"
#include "history/history_jobs.h"
#include "history/history_store.h"
#include "history/history_window.h"
#include "modal.h"
#include "stand_in.h"
#include "wait.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <memory>

using namespace vexmira;
using vexmira::test::data_dir;
using vexmira::test::png;
using vexmira::test::read_file;
using namespace vexmira::testing;
using vexmira::test::eventually;
using nlohmann::ordered_json;

inline ordered_json entry(const QString &url, const QString &share_url = {}) {
    ordered_json e = ordered_json::object();
    e["time"] = "2026-01-02 03:04:05";
    e["url"] = url.toStdString();
    e["ocr_text"] = "";
    e["created_at"] = nullptr;
    e["expires_at"] = nullptr;
    e["plan"] = nullptr;
    if (!share_url.isEmpty())
        e["share_url"] = share_url.toStdString();
    return e;
}

// Opened addresses, caught where the desktop would hand them to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

// A store and its window over a history.json with these entries (and frames.json, when given).
struct Fixture {
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<HistoryWindow> window;
    QTableView *table = nullptr;

    Fixture(const ServiceConfig &config, const std::vector<ordered_json> &entries, const QString &token,
            const QByteArray &frames = {}) {
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(data_dir());
        ordered_json array = ordered_json::array();
        for (const auto &e : entries)
            array.push_back(e);
        QFile f(QDir(data_dir()).filePath(QStringLiteral("history.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(array.dump(1, ' ', true)));
        f.close();
        if (!frames.isEmpty()) {
            QFile ff(QDir(data_dir()).filePath(QStringLiteral("frames.json")));
            ff.open(QIODevice::WriteOnly);
            ff.write(frames);
        }
        store = std::make_unique<HistoryStore>(config);
        window = std::make_unique<HistoryWindow>(
            store.get(), QIcon(), token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        table = window->findChild<QTableView *>(QStringLiteral("table"));
        window->show_front();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    QPushButton *button(const char *name) const {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    void select(const QList<int> &rows) const {
        table->clearSelection();
        for (int r : rows)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList menu_texts(const char *name) const {
        QStringList out;
        if (QMenu *menu = button(name)->menu())
            for (QAction *a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Triggers the entry of a button's menu that reads `text`.
    bool trigger(const char *name, const QString &text) const {
        if (QMenu *menu = button(name)->menu())
            for (QAction *a : menu->actions())
                if (a->text() == text) {
                    a->trigger();
                    return true;
                }
        return false;
    }
    ordered_json frames_file() const {
        const QByteArray bytes = read_file(QDir(data_dir()).filePath(QStringLiteral("frames.json")));
        return ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    }
};

// Waits until the answered dialogs are in and no job of the window is pending.
inline bool settle(const std::shared_ptr<SeenDialogs> &seen, int dialogs) {
    return eventually([&] { return seen->texts.size() >= dialogs && !QApplication::activeModalWidget(); }, 30000);
}

// The files with this prefix in the folder where the window keeps private pictures while they are
// shown, and in the shared temporary folder itself (where none may be).
inline QStringList temp_files(const QString &prefix) {
    const QDir folder(QDir::temp().filePath(vexmira::detail::private_folder_name()));
    const auto all = QDir::Files | QDir::Hidden | QDir::System;
    return folder.entryList({prefix + QLatin1Char('*')}, all) + QDir::temp().entryList({prefix + QLatin1Char('*')}, all);
}

// The stand-in service started once for a test program, with a session of the demo account, and the
// browser replaced by a catcher of the addresses it would open.
class HistoryServiceTest : public QObject {
public:
    StandIn service;
    ServiceConfig config;
    QString token;
    QTemporaryDir temp;
    UrlCatcher catcher;

    QString upload(const QByteArray &bytes) {
        HttpRequest q;
        q.method = "POST";
        q.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back(HttpPart{"file", "shot.png", "image/png", bytes});
        const HttpResponse r = HttpClient().perform(q);
        return config.object_url(json_text(json_object_or_empty(r.body), "object_id"));
    }
    // A real public link of a new upload, made at the service.
    QString shared(const QByteArray &bytes) {
        HttpRequest q = HttpRequest::json("POST", service.site() + QUrl(upload(bytes)).path() + "/share", Json::object());
        q.set_bearer(token);
        return json_text(json_object_or_empty(HttpClient().perform(q).body), "share_url");
    }
    QString id_of(const QString &object_url) const { return object_url.mid(config.cloud_screenshot_prefix.size()); }
    QString put_legacy(const QString &name, const QByteArray &bytes) {
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/legacy/") + name;
        q.body = bytes;
        HttpClient().perform(q);
        return config.legacy_file_host_prefix + name;
    }
    // A new frame at the stand-in; its pairing code.
    QString new_frame(const QString &name, const QString &region) {
        const Json r = service.control("POST", QStringLiteral("frames"),
                                       Json{{"frame_name", name.toStdString()}, {"region", region.toStdString()}});
        return QString::fromStdString(r.value("code", std::string()));
    }
    Json gallery_of(const QString &frame_name) {
        for (const Json &f : service.control("GET", QStringLiteral("frames")))
            if (f.value("frame_name", std::string()) == frame_name.toStdString())
                return f["gallery"];
        return Json();
    }
    // Links a frame through the window's own pairing.
    void link(Fixture &f, const QString &code) const {
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->do_link(code);
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Frame linked"));
    }

    // Starts the service; call from initTestCase.
    void start_service() {
        QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
        QVERIFY(temp.isValid());
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        QVERIFY2(service.start(), qPrintable(service.failure()));
        config = service.config();
        token = service.session();
        QVERIFY(!token.isEmpty());
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    }
    void stop_catching() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Before each test: no scripts, an empty log, nothing opened, a known clipboard.
    void reset_service() {
        service.control("DELETE", QStringLiteral("script"));
        service.clear_log();
        catcher.opened.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
};
