// Share links (/s/<token>), private file addresses and the legacy public file host.
#include "api.h"

#include "pages/pages.h"

namespace vexmira::cloud::api {

namespace {

Reply html(int status, const std::string &page) {
    Reply r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = page;
    r.set_header("Content-Security-Policy", pages::content_security_policy());
    return r;
}

} // namespace

void install_shares(Router &router, Services &services) {
    router.add("GET", "/s/{}", [&services](Request &r) {
        const std::optional<ObjectRow> o = services.objects.shared(r.matches[0]);
        // Our program and anything that does not take a page gets the bytes; a browser gets the page.
        const bool page = r.wants_html() && !r.has_param("raw");
        if (!o) {
            if (page)
                return html(404, not_found_page_html());
            return error_reply(404, "This link is not shared.");
        }
        if (page) {
            const std::string link = services.settings.site + "/s/" + r.matches[0];
            return html(200, share_page_html(SharedFile{link + "?raw=1", link, o->filename, o->content_type, o->size,
                                                        iso_time(o->created_at)}));
        }
        return file_reply(services.objects.blob_path(o->sha256), o->size, o->content_type);
    });
}

} // namespace vexmira::cloud::api

namespace vexmira::cloud {

void install_file_routes(Router &router, Services &services) {
    router.add("GET", "/private/{}", [&services](Request &r) {
        // A private file address carries its own signature; a bearer token sent here would be a leak.
        if (r.has_header("authorization"))
            return error_reply(400, "Authorization must not be sent to a private file address.");
        const ObjectRow o = services.objects.check_private(r.matches[0], r.param("expires"), r.param("signature"));
        Reply reply = api::file_reply(services.objects.blob_path(o.sha256), o.size, o.content_type);
        reply.set_header("Cache-Control", "private, max-age=300");
        return reply;
    });
    router.add("GET", "/legacy/{}", [&services](Request &r) {
        if (r.has_header("authorization"))
            return error_reply(400, "Authorization must not be sent to the public file host.");
        const std::optional<NamedBlob> f = services.db.legacy(r.matches[0]);
        if (!f)
            return error_reply(404, "No such file.");
        return api::file_reply(services.blobs.path(f->sha256), f->size, f->content_type);
    });
}

} // namespace vexmira::cloud
