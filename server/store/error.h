#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexmira::cloud {

// The one error type of the server: the HTTP status of the answer and the text the user sees (the
// reply's `error`), with any headers the answer needs (Retry-After). Services throw it; the router
// turns it into the failure envelope. No handler writes a status of its own.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string &error, std::vector<std::pair<std::string, std::string>> headers = {})
        : std::runtime_error(error), status_(status), headers_(std::move(headers)) {}
    int status() const { return status_; }
    const std::vector<std::pair<std::string, std::string>> &headers() const { return headers_; }

private:
    int status_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

} // namespace vexmira::cloud
