// Adds entries to the history for ever, printing each URL on its own line once add() has returned.
// Used by the kill test: whatever was printed must be in history.json after a SIGKILL.
#include "history/history_store.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
    const vexmira::ServiceConfig config = vexmira::ServiceConfig::for_site(
        QStringLiteral("https://cloud.example"), QStringLiteral("https://files.example/"));
    vexmira::HistoryStore store(config);
    const QString text =
        QString(QStringLiteral("text recognised in the picture, café \U0001F600\n")).repeated(12);
    for (qint64 i = 0;; ++i) {
        const QString url =
            config.object_url(QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(i));
        const vexmira::SaveResult result = store.add(url, text);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
        std::printf("%s\n", qPrintable(url));
        std::fflush(stdout);
    }
}
