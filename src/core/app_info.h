#pragma once

#include "core/version.h"

#include <QString>

namespace vexmira {

// The application's name and version: shown in titles and tool tips, sent in user agents and
// compared by the updater.
inline const QString APP_NAME = QStringLiteral("Vexmira");
inline const QString APP_VERSION = QStringLiteral(VEXMIRA_VERSION);

constexpr bool WINDOWS =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif

} // namespace vexmira
