/*
 * Derives the service's addresses from one site address, so that a change of site moves them
 * together. The builder for a single site does the deriving; the environment reader and the site
 * switch both start from its result and then lay the separately set addresses over it. The flags
 * noted while reading the environment tell a later switch which addresses to keep.
 */
#include "core/service_config.h"

#include "core/app_info.h"

#include <QUrl>

namespace vexmira {

namespace {

// Strips every trailing slash, so "host//" becomes "host" and the paths appended later, which
// begin with a slash, do not double it.
QString without_trailing_slash(QString s) {
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

} // namespace

// Blankness is tested on a trimmed copy, but the id is encoded as given: " a" becomes "%20a".
// Percent-encoding leaves dots alone, so the dot segments have to be refused by name.
QString object_id_segment(const QString &object_id) {
    if (object_id.trimmed().isEmpty() || object_id == QLatin1String(".") || object_id == QLatin1String(".."))
        return {};
    for (const QChar c : object_id) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(object_id));
}

QString ServiceConfig::object_url(const QString &object_id) const {
    const QString segment = object_id_segment(object_id);
    return segment.isEmpty() ? QString() : cloud_screenshot_prefix + segment;
}

ServiceConfig ServiceConfig::for_site(const QString &site_, const QString &legacy) {
    ServiceConfig c;
    c.site = without_trailing_slash(site_);
    // A slash is added only where it is missing, so moved_to can pass the finished prefix through
    // here again unchanged.
    c.legacy_file_host_prefix = legacy.endsWith(QLatin1Char('/')) ? legacy : legacy + QLatin1Char('/');
    c.api_base = c.site;
    c.update_url = c.site + QStringLiteral("/downloads/latest.json");
    c.cloud_screenshot_prefix = c.site + QStringLiteral("/v1/cloud/screenshots/");
    c.share_prefix = c.site + QStringLiteral("/s/");
    c.user_agent =
        QStringLiteral("Vexmira/") + APP_VERSION + QStringLiteral(" (+") + c.site + QLatin1Char(')');
    c.cloud_user_agent = QStringLiteral("Vexmira/3.1.6");
    return c;
}

ServiceConfig ServiceConfig::from_environment(const QProcessEnvironment &env, const QString &chosen_site) {
    const auto value = [&env](const char *name, const QString &fallback) {
        const QString v = env.value(QLatin1String(name));
        return v.isEmpty() ? fallback : v;
    };
    const QString default_site = chosen_site.isEmpty() ? QStringLiteral(VEXMIRA_DEFAULT_SITE) : chosen_site;
    ServiceConfig c = for_site(value("VEXMIRA_SITE", default_site),
                               value("VEXMIRA_LEGACY_HOST", QStringLiteral(VEXMIRA_DEFAULT_LEGACY_HOST)));
    c.site_pinned = !env.value(QStringLiteral("VEXMIRA_SITE")).isEmpty();
    c.api_moved = !env.value(QStringLiteral("VEXMIRA_API")).isEmpty();
    c.update_moved = !env.value(QStringLiteral("VEXMIRA_UPDATE_URL")).isEmpty();
    c.api_base = without_trailing_slash(value("VEXMIRA_API", c.site));
    c.update_url = value("VEXMIRA_UPDATE_URL", c.update_url);
    return c;
}

ServiceConfig ServiceConfig::moved_to(const QString &site_) const {
    // for_site starts with all flags false; without the copies below, a second move would lose the
    // addresses the environment set.
    ServiceConfig c = for_site(site_, legacy_file_host_prefix);
    c.site_pinned = site_pinned;
    c.api_moved = api_moved;
    c.update_moved = update_moved;
    if (api_moved)
        c.api_base = api_base;
    if (update_moved)
        c.update_url = update_url;
    return c;
}

} // namespace vexmira
