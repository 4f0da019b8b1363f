#pragma once

// The protocol: each area's routes on a router, over the services.

#include "http/router.h"
#include "services/services.h"

namespace vexmira::cloud {

struct ApiOptions {
    // The test mode: packages can be asked for the hard ways a download can go (?chunked, ?pace_ms,
    // ?stall_after, ?stall_ms).
    bool test_mode = false;
};

// The site: sign-in, the cloud calls, share links, frames, downloads.
void install_site_routes(Router &router, Services &services, const ApiOptions &options);
// The file host: private file addresses and the legacy public host.
void install_file_routes(Router &router, Services &services);

namespace api {
void install_auth(Router &router, Services &services);
void install_objects(Router &router, Services &services);
void install_files(Router &router, Services &services);
void install_shares(Router &router, Services &services);
void install_frames(Router &router, Services &services);
void install_releases(Router &router, Services &services, const ApiOptions &options);
// The browser's side of object addresses: sign-in form, cookie session, the owner's page and Share.
void install_web(Router &router, Services &services);
// A request of a browser (no bearer token, takes a page) for an object address.
bool browser_request(const Request &request);
// The page a browser gets at an object address: the sign-in page, the owner's page, or 404.
Reply browser_object(Services &services, const Request &request, const std::string &id);

// The account of the request's session; throws 401 when there is none. Notes it for the access log.
AccountRow signed_in(Services &services, const Request &request);
// The request's JSON body as an object (null when it is none).
Json body_of(const Request &request);
// A reply with a file's bytes.
Reply file_reply(const std::string &path, std::uint64_t size, const std::string &content_type);
} // namespace api

} // namespace vexmira::cloud
