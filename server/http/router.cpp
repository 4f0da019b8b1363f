/*
 * Turns a request into a reply by way of filters and routes. dispatch runs the filters in the
 * order they were added until one replies; otherwise find compares the path with the routes, also
 * in order, and the first match wins, so a specific pattern must be added before a general one.
 * Both are const and can run on several threads while nothing is being added.
 */
#include "router.h"

namespace vexmira::cloud {

// "/a//b" gives "a", "" and "b". Patterns and request paths are both split here, so they follow
// the same rules.
std::vector<std::string> path_segments(const std::string &path) {
    std::vector<std::string> out;
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // "/a/" keeps its empty last segment so that it is not the same path as "/a".
    if (path.size() > 1 && path.back() == '/')
        out.emplace_back();
    return out;
}

void Router::add(const std::string &method, const std::string &pattern, Handler handler) {
    routes_.push_back(Route{method, path_segments(pattern), std::move(handler)});
}

const Handler *Router::find(Request &request) const {
    const std::vector<std::string> segments = path_segments(request.path);
    for (const Route &route : routes_) {
        if (route.method != request.method)
            continue;
        // Collected per route, so a route that fails halfway leaves no captures in the request.
        std::vector<std::string> matches;
        bool ok = true, rest_taken = false;
        for (std::size_t i = 0; i < route.segments.size(); ++i) {
            const std::string &want = route.segments[i];
            if (want == "*" && i + 1 == route.segments.size()) {
                // The rest of the path, slashes and all.
                std::string rest;
                for (std::size_t j = i; j < segments.size(); ++j)
                    rest += (j > i ? "/" : "") + segments[j];
                matches.push_back(rest);
                rest_taken = true;
                break;
            }
            // The length test comes first, so a path shorter than the pattern fails before
            // segments[i] is read.
            if (i >= segments.size() || (want == "{}" ? segments[i].empty() : want != segments[i])) {
                ok = false;
                break;
            }
            if (want == "{}")
                matches.push_back(segments[i]);
        }
        // The loop only covers the pattern's segments, so a longer path has to be ruled out here:
        // "/a/b" is not taken by "/a".
        if (!ok || (!rest_taken && route.segments.size() != segments.size()))
            continue;
        request.matches = std::move(matches);
        return &route.handler;
    }
    return nullptr;
}

Reply Router::dispatch(Request &request) const {
    Reply reply;
    try {
        std::optional<Reply> early;
        for (const Filter &f : filters_) {
            early = f(request);
            if (early)
                break;
        }
        if (early) {
            reply = std::move(*early);
        } else if (const Handler *handler = find(request)) {
            reply = (*handler)(request);
        } else {
            reply = error_reply(404, "Not found.");
        }
    } catch (const HttpError &e) {
        // The exception's own headers go into the reply as well, so a handler can throw and still
        // send them.
        reply = error_reply(e.status(), e.what());
        for (const auto &[name, value] : e.headers())
            reply.set_header(name, value);
    } catch (const std::exception &e) {
        reply = error_reply(500, std::string("The server could not answer: ") + e.what());
    }
    // Nothing this server sends is to be read as another type than it says.
    reply.set_header("X-Content-Type-Options", "nosniff");
    return reply;
}

} // namespace vexmira::cloud
