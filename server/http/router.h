#pragma once

// Routing: a request's method and path choose one handler; every failure a handler raises
// (HttpError) becomes the failure envelope with its status, anything else a 500.

#include "http_types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexmira::cloud {

using Handler = std::function<Reply(Request &)>;
// Runs before routing; a reply it gives is the answer and the handler does not run.
using Filter = std::function<std::optional<Reply>(Request &)>;

class Router {
public:
    // `pattern` is a path whose segments are literal, "{}" (one non-empty segment, captured into
    // Request::matches) or, as the last one, "*" (the rest of the path, possibly empty, captured).
    void add(const std::string &method, const std::string &pattern, Handler handler);
    void add_filter(Filter filter) { filters_.push_back(std::move(filter)); }

    // The reply to a request: never throws.
    Reply dispatch(Request &request) const;

    // The handler of a request (matches filled in), or null when no route takes it.
    const Handler *find(Request &request) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
    std::vector<Filter> filters_;
};

// The path's segments between slashes ("/a/b" -> {"a", "b"}; "/" -> {}).
std::vector<std::string> path_segments(const std::string &path);

} // namespace vexmira::cloud
