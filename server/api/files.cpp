// The cloud file list, storage, rename and delete.
#include "api.h"

namespace vexmira::cloud::api {

namespace {

// Builds one entry of the file list. The expires_at key is present even when the row has no
// expiry; its value is then JSON null.
Json file_record(const ObjectRow &o) {
    return {{"object_id", o.id},
            {"original_filename", o.filename},
            {"object_type", o.object_type},
            {"content_type", o.content_type},
            {"size_bytes", o.size},
            {"created_at", iso_time(o.created_at)},
            {"expires_at", o.expires_at ? Json(iso_time(*o.expires_at)) : Json()},
            {"shared", o.shared}};
}

} // namespace

// The handlers keep services by reference, so it must live as long as the router can call them.
// Each one resolves the account first: signed_in throws a 401 before the object store is asked for
// anything.
void install_files(Router &router, Services &services) {
    router.add("GET", "/v1/cloud/files", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        // An explicit array makes an account without files answer with an empty list; a
        // default-made Json would be sent as null.
        Json files = Json::array();
        for (const ObjectRow &o : services.objects.list(account))
            files.push_back(file_record(o));
        Reply reply = json_reply(200, {{"ok", true}, {"files", files}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("GET", "/v1/cloud/storage", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        const Storage s = services.objects.storage(account);
        Reply reply = json_reply(200, {{"ok", true},
                                       {"plan", s.plan},
                                       {"used_bytes", s.used_bytes},
                                       {"quota_bytes", s.quota_bytes},
                                       {"percent_used", s.percent_used}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("PATCH", "/v1/cloud/files/{}/rename", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        // The check runs on the trimmed name, and before the lookup, so a request without a usable
        // name gets its 400 whether or not the object exists.
        const std::string name = trimmed(text_member(body_of(r), "filename"));
        if (name.empty())
            throw HttpError(400, "A file name is required.");
        // The id from the path is looked up together with the account, and rename then works on
        // the row that comes back.
        const ObjectRow o = services.objects.owned(account, r.matches[0], "File not found.");
        services.objects.rename(o, name);
        // o is a copy taken before the rename and still holds the old name, so the row is read
        // again to report the name as it was stored.
        Reply reply = json_reply(200, {{"ok", true}, {"original_filename", services.db.object(o.id)->filename}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
    router.add("DELETE", "/v1/cloud/files/{}", [&services](Request &r) {
        const AccountRow account = signed_in(services, r);
        const ObjectRow o = services.objects.owned(account, r.matches[0], "File not found.");
        // The removal happens while the reply is being built, since its result is the freed_bytes
        // value. If it throws, no 200 is sent.
        Reply reply = json_reply(200, {{"ok", true}, {"freed_bytes", services.objects.remove(o)}});
        reply.log_account = std::to_string(account.id);
        return reply;
    });
}

} // namespace vexmira::cloud::api
