// Picture frames: link with a pairing code, add share links to the gallery, unlink.
#include "api.h"

namespace vexmira::cloud::api {

// These routes do not call signed_in: linking starts from a pairing code, and the other two hand
// the bearer token straight to services.frames. No account row is at hand here, so log_account
// stays unset.
void install_frames(Router &router, Services &services) {
    router.add("POST", "/api/link", [&services](Request &r) {
        const FrameLink link = services.frames.link(trimmed(text_member(body_of(r), "code")));
        return json_reply(200, {{"ok", true},
                                {"token", link.token},
                                {"frame_id", link.frame.frame_id},
                                {"frame_name", link.frame.name},
                                {"owner_name", link.frame.owner},
                                {"region", link.frame.region}});
    });
    router.add("POST", "/api/gallery/add", [&services](Request &r) {
        const Json body = body_of(r);
        // A body that is not an object, or has no urls, passes a null Json on instead of being
        // refused here. The is_object test comes first so that the key is looked up in objects
        // alone. The last argument is the same prefix that the share handler puts before its
        // tokens.
        const GalleryResult g = services.frames.add(
            r.bearer(), body.is_object() && body.contains("urls") ? body["urls"] : Json(), services.settings.site + "/s/");
        return json_reply(200, {{"ok", true},
                                {"added", g.added},
                                {"skipped", g.skipped},
                                {"rejected", g.rejected},
                                {"count", g.count}});
    });
    router.add("DELETE", "/api/link", [&services](Request &r) {
        services.frames.unlink(r.bearer());
        return json_reply(200, {{"ok", true}});
    });
}

} // namespace vexmira::cloud::api
