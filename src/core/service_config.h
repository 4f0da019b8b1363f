#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace vexmira {

// An object id of the service written as one path segment: percent-encoded, so that no id can lead
// a URL to another path, a query, a fragment or another host. Empty when the id is no usable id:
// empty after trimming, holding a control character, or a dot segment ("." or "..").
QString object_id_segment(const QString &object_id);

// Where the Vexmira web service lives, read once at start-up and passed by value to whatever needs
// an address. No other code reads the environment for addresses.
struct ServiceConfig {
    QString site;                    // service site address: scheme and host, no trailing slash
    QString legacy_file_host_prefix; // LEGACY_FILE_HOST_PREFIX, ends in "/"
    QString api_base;                // API_BASE: VEXMIRA_API, else the site (History JSON calls only)
    QString update_url;              // UPDATE_URL: VEXMIRA_UPDATE_URL, else site + "/downloads/latest.json"
    QString cloud_screenshot_prefix; // CLOUD_SCREENSHOT_PREFIX: site + "/v1/cloud/screenshots/"
    QString share_prefix;            // VEXMIRA_SHARE_PREFIX: site + "/s/"
    QString user_agent;              // USER_AGENT: "Vexmira/<version> (+<site>)"
    QString cloud_user_agent;        // the Cloud File Manager's "Vexmira/3.1.6"
    bool site_pinned = false;        // VEXMIRA_SITE names the site: no other server can be chosen
    bool api_moved = false;          // VEXMIRA_API moves API_BASE away from the site
    bool update_moved = false;       // VEXMIRA_UPDATE_URL moves UPDATE_URL away from the site

    // The build's defaults, moved by VEXMIRA_SITE, VEXMIRA_LEGACY_HOST, VEXMIRA_API and
    // VEXMIRA_UPDATE_URL when those are set and not empty. `chosen_site`, the server the user chose
    // (empty for none), replaces the default site unless VEXMIRA_SITE is set.
    static ServiceConfig
    from_environment(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                     const QString &chosen_site = QString());

    // The same configuration with another site: every address derived from the site follows it, those
    // that the environment moved stay where they are.
    ServiceConfig moved_to(const QString &site) const;

    // Everything derived from one site address and legacy prefix (no environment).
    static ServiceConfig for_site(const QString &site, const QString &legacy_file_host_prefix);

    // The object URL of a cloud screenshot; empty for an id that `object_id_segment` refuses.
    QString object_url(const QString &object_id) const;
};

} // namespace vexmira
