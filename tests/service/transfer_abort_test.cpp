// Ending every transfer of the process at once, as quitting does: a transfer waiting on a service that
// has stopped answering ends, one asked for afterwards never leaves the process, and transfers run
// again once allowed.

#include "core/http_client.h"
#include "stand_in.h"
#include "wait.h"

#include <QTest>
#include <QThread>

#include <memory>

using namespace vexmira;
using vexmira::test::eventually;
using vexmira::testing::StandIn;

namespace {

// Far longer than the test waits for a transfer to end.
constexpr int STALL_MS = 60000;

} // namespace

// Checks both states of the process-wide switch that abort_all_transfers() sets and
// allow_transfers() clears. One test blocks a request on a worker thread, aborts it from the test
// thread and then inspects the response; the other aborts before its request starts, then allows
// transfers and sends the same request again. The switch outlives a test function, so init() and
// cleanup() both clear it.
class TransferAbortTest : public QObject {
    Q_OBJECT

    StandIn service;

    QString url(const QString &path) const { return service.site() + path; }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    void init() {
        allow_transfers();
        service.reset();
    }
    // Also runs after a failed check has left the test function early, so the block does not carry
    // over.
    void cleanup() { allow_transfers(); }

    void a_stalled_transfer_ends_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("GET streamed") << QByteArray("GET") << true;
        QTest::newRow("multipart POST") << QByteArray("POST") << false;
    }
    void a_stalled_transfer_ends() {
        QFETCH(QByteArray, method);
        QFETCH(bool, streamed);
        service.script({{"path", "/stall"}, {"status", 200}, {"body", "{\"ok\":true}"}, {"delay_ms", STALL_MS}});
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/stall")));
        q.method = method;
        if (method == "POST")
            q.parts.push_back({"file", "a.png", "image/png", QByteArray(200000, 'a')});
        if (streamed)
            q.sink = [](const char *, std::size_t) { return true; };
        // 60000 / 1000 gives 60 s, well past the 10 s wait below, so a read timeout cannot pass
        // for the abort.
        q.read_timeout_s = STALL_MS / 1000;
        HttpResponse r;
        std::unique_ptr<QThread> worker(QThread::create([&] { r = HttpClient().perform(q); }));
        worker->start();
        // Aborting any sooner could catch the request before it was sent, which is the other
        // test's case.
        QVERIFY2(eventually([&] { return !service.requests(QStringLiteral("/stall")).empty(); }),
                 "the request never reached the service");

        abort_all_transfers();
        // The worker writes r, so r is read only once this wait has succeeded.
        QVERIFY2(worker->wait(10000), "the transfer went on after every transfer was ended");
        QVERIFY(r.cancelled);
        QVERIFY(!r.complete());
        QCOMPARE(r.error, QStringLiteral("The transfer was cancelled."));
    }

    void nothing_leaves_until_transfers_are_allowed_again() {
        abort_all_transfers();
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/nothing-here")));
        const HttpResponse ended = HttpClient().perform(q);
        QVERIFY(ended.cancelled);
        QVERIFY(!ended.reached);

        // (The stand-in's log is read over HTTP too.)
        allow_transfers();
        QVERIFY(service.requests(QStringLiteral("/nothing-here")).empty());
        const HttpResponse r = HttpClient().perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        // An error status still counts as a complete transfer.
        QCOMPARE(r.status, 404);
        // Exactly one: the cancelled attempt was not held back and sent later.
        QCOMPARE(service.requests(QStringLiteral("/nothing-here")).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TransferAbortTest)
#include "transfer_abort_test.moc"
