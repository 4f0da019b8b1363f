#pragma once

// What the Cloud File Manager tests share: a stand-in service with a fresh session for each test, an
// upload through the service's own endpoint, a window listed once, and finding rows and buttons.

#include "cloud/cloud_manager.h"
#include "core/cloud_reply.h"
#include "core/http_client.h"
#include "modal.h"
#include "stand_in.h"
#include "test_files.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <QBuffer>
#include <QImage>

#include <functional>
#include <memory>

namespace vexmira::testing {

inline QByteArray png_bytes(const QColor &color, QSize size = QSize(64, 40)) {
    return vexmira::test::png(size.width(), size.height(), color);
}

inline QByteArray jpeg_bytes(const QColor &color, QSize size = QSize(64, 40)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

inline QPushButton *push_button(QWidget *window, const QString &text) {
    for (QPushButton *b : window->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    qFatal("no button %s", qPrintable(text));
}

inline Answer ok_button() {
    return button(QMessageBox::Ok);
}

// Sends a drop of the mime data onto a view's viewport at a point, as a drag would end there.
inline void drop_on(QAbstractItemView *view, QMimeData *mime, QPoint at) {
    QWidget *target = view->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

class CloudFixture {
public:
    StandIn service;
    QString token;
    QIcon icon;

    bool start() {
        icon = QIcon(QPixmap::fromImage(QImage(16, 16, QImage::Format_RGB32)));
        return service.start();
    }

    // A clean service state and a fresh session.
    void fresh() {
        service.reset();
        service.control("DELETE", QStringLiteral("script"));
        token = service.session();
        service.clear_log();
    }

    // Puts a file into the account; the object id. Pictures go through the service's own upload
    // endpoint, as another client would send them; other bytes (which that endpoint refuses) are stored
    // the way files that other clients stored lie in the account.
    QString upload(const QString &name, const QByteArray &bytes,
                   const QByteArray &type = QByteArrayLiteral("image/png")) const {
        if (!bytes.startsWith("\x89PNG\r\n\x1a\n") && !bytes.startsWith("\xff\xd8\xff"))
            return service.plant(QStringLiteral("demo"), name, type, bytes);
        HttpRequest q;
        q.method = "POST";
        q.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back({"file", name.toUtf8(), type, bytes});
        const HttpResponse r = HttpClient().perform(q);
        return json_text(json_object_or_empty(r.body), "object_id");
    }

    // A window with the token, listed once.
    std::unique_ptr<CloudFileManagerWindow> listed_window() const {
        auto window = std::make_unique<CloudFileManagerWindow>(service.config(), icon, token);
        QSignalSpy listed(window.get(), &CloudFileManagerWindow::files_listed);
        window->show();
        window->refresh();
        if (!listed.wait(10000))
            qFatal("the window listed nothing");
        return window;
    }

    static QTableWidget *table_of(QWidget *window) { return window->findChild<QTableWidget *>(); }

    static int row_named(QTableWidget *table, const QString &name) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == name)
                return row;
        }
        return -1;
    }

    static void select(QWidget *window, const QString &name) {
        QTableWidget *table = table_of(window);
        const int row = row_named(table, name);
        QVERIFY2(row >= 0, qPrintable(name));
        table->selectRow(row);
    }

    // Runs an action that reloads the list when it succeeds; waits for the reload.
    static bool wait_listed(CloudFileManagerWindow *window, const std::function<void()> &action) {
        QSignalSpy listed(window, &CloudFileManagerWindow::files_listed);
        action();
        return listed.wait(10000);
    }
};

} // namespace vexmira::testing
