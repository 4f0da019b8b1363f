/*
 * Runs nvidia-settings once and waits for it, to query or assign AllowFlipping. One clock covers
 * both the start and the run, so the two waits share a single time limit. An assignment returns
 * absent even when it succeeds, so the caller cannot tell its outcome from the result.
 */
#include "recording/nvidia_flipping.h"

#include "core/app_info.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace vexmira {

std::optional<QString> nvidia_flipping(std::optional<int> value, int timeout_ms) {
    if (WINDOWS)
        return std::nullopt;
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("nvidia-settings"));
    if (exe.isEmpty())
        return std::nullopt;

    const QStringList args =
        value ? QStringList{QStringLiteral("-a"), QStringLiteral("AllowFlipping=%1").arg(*value)}
              : QStringList{QStringLiteral("-q"), QStringLiteral("AllowFlipping"), QStringLiteral("-t")};
    QProcess settings;
    settings.setStandardInputFile(QProcess::nullDevice());
    settings.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    settings.start(exe, args);
    // With 5000 ms allowed and 1200 ms used, 3800 ms remain; the floor of 1 keeps an overrun from
    // passing -1, which Qt takes as a wait without limit.
    const auto remaining = [&] { return std::max<qint64>(1, timeout_ms - clock.elapsed()); };
    if (!settings.waitForStarted(int(remaining())))
        return std::nullopt;
    if (!settings.waitForFinished(int(remaining()))) {
        settings.kill();
        settings.waitForFinished(1000);
        return std::nullopt;
    }
    if (value || settings.exitStatus() != QProcess::NormalExit || settings.exitCode() != 0)
        return std::nullopt;
    const QString out = QString::fromUtf8(settings.readAllStandardOutput()).trimmed();
    if (out.isEmpty())
        return std::nullopt;
    return out.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace vexmira
