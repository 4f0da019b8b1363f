// Uploads, the object record with its private file address, share and revoke.
#include "api.h"

#include "store/error.h"

namespace vexmira::cloud::api {

namespace {

// An absent time becomes JSON null, so the key that holds it stays in the reply.
Json time_or_null(const std::optional<std::int64_t> &t) {
    return t ? Json(iso_time(*t)) : Json();
}

} // namespace

void install_objects(Router &router, Services &services) {
    router.add("POST", "/v1/cloud/screenshots", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        const Part *part = r.file_part("file");
        // Both ways through this block end in a 400; the loop only picks the more exact message
        // for a "file" field that came without a file name.
        if (!part) {
            // A "file" field without a file name is a file part without its name.
            for (const Part &p : r.parts) {
                if (p.name == "file")
                    throw HttpError(400, "The file part has no file name.");
            }
            throw HttpError(400, "The upload has no file part.");
        }
        // Size and hash were gathered with the part, so the handler passes them on and does not
        // read the file itself.
        const ObjectRow o =
            services.objects.upload(account, part->filename, *part->file, part->size, part->sha256, part->head);
        Reply reply = json_reply(200, {{"ok", true},
                                       {"object_id", o.id},
                                       {"plan", account.plan},
                                       {"created_at", iso_time(o.created_at)},
                                       {"expires_at", time_or_null(o.expires_at)}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("GET", "/v1/cloud/screenshots/{}", [&services](Request &r) {
        // This test must come before signed_in, which would answer a browser without a bearer
        // token with a plain 401 instead of the sign-in page. A request that carries a bearer
        // token goes on to the JSON reply even if it accepts HTML.
        if (browser_request(r))
            return browser_object(services, r, r.matches[0]);
        const AccountRow account = signed_in(services, r);
        // The lookup takes the account as well as the id; the handlers for reading, sharing and
        // revoking all get their row this way before they act on it.
        const ObjectRow o = services.objects.owned(account, r.matches[0], "Screenshot not found.");
        Reply reply = json_reply(200, {{"ok", true},
                                       {"object_id", o.id},
                                       {"private_url", services.objects.private_url(o)},
                                       {"content_type", o.content_type},
                                       {"original_filename", o.filename}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("POST", "/v1/cloud/screenshots/{}/share", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        const ObjectRow o = services.objects.owned(account, r.matches[0], "Screenshot not found.");
        // The second value picks the status: 201 when share reports a link made, 200 otherwise.
        // The body has the same form in both cases, so a client can repeat the request and read
        // share_url either way.
        const auto [token, made] = services.objects.share(o);
        Reply reply = json_reply(made ? 201 : 200, {{"ok", true}, {"share_url", services.settings.site + "/s/" + token}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("DELETE", "/v1/cloud/screenshots/{}/share", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        const ObjectRow o = services.objects.owned(account, r.matches[0], "Screenshot not found.");
        // What revoke returns is reported in the body and does not change the status.
        Reply reply = json_reply(200, {{"ok", true}, {"revoked", services.objects.revoke(o)}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
}

} // namespace vexmira::cloud::api
