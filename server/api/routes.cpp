/*
 * Provides the helpers that the API handlers share and registers the site's routes. A handler
 * usually turns the bearer token into an account with signed_in, which throws a 401 if there is
 * none, then reads its JSON through body_of. file_reply describes a stored file by path, size and
 * type and leaves the reading to whoever sends the reply. install_site_routes passes one router
 * and one set of services to each group, then adds the root page itself.
 */
#include "api.h"

#include "store/error.h"

namespace vexmira::cloud {

namespace api {

AccountRow signed_in(Services &services, const Request &request) {
    const std::optional<AccountRow> account = services.accounts.session_account(request.bearer());
    if (!account)
        throw HttpError(401, "Your session is not valid.");
    return *account;
}

Json body_of(const Request &request) {
    return request.json();
}

Reply file_reply(const std::string &path, std::uint64_t size, const std::string &content_type) {
    Reply r;
    r.file = path;
    r.file_size = size;
    r.content_type = content_type;
    return r;
}

} // namespace api

void install_site_routes(Router &router, Services &services, const ApiOptions &options) {
    api::install_auth(router, services);
    api::install_objects(router, services);
    api::install_files(router, services);
    api::install_shares(router, services);
    api::install_frames(router, services);
    api::install_releases(router, services, options);
    api::install_web(router, services);
    router.add("GET", "/", [](Request &) {
        Reply r;
        r.content_type = "text/html; charset=utf-8";
        r.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vexmira Cloud</title></head><body>"
                 "<h1>Vexmira Cloud</h1><p id=\"download\">Downloads are listed in /downloads/latest.json.</p>"
                 "</body></html>";
        return r;
    });
}

} // namespace vexmira::cloud
