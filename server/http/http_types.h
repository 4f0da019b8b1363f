#pragma once

// What a handler sees of a request and what it hands back: plain values, no sockets. The listener
// fills a Request from the wire (bodies streamed to temporary files) and writes a Reply out.

#include "store/error.h"
#include "store/temp_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexmira::cloud {

using Json = nlohmann::ordered_json;

// One part of a multipart/form-data body. File parts (those with a file name) are on disk; plain
// fields are held in `value`.
struct Part {
    std::string name, filename, content_type;
    std::string value;                // a plain field's text
    std::shared_ptr<TempFile> file;   // a file part's bytes
    std::uint64_t size = 0;           // bytes of the part
    std::string sha256;               // lower-case hex of a file part's bytes
    std::string head;                 // its first bytes (up to 64), for content sniffing
};

struct Request {
    std::string server = "site"; // which listener took it ("site", "files", "tls")
    std::string method, path, query;
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::multimap<std::string, std::string> params;           // the query's parameters, decoded
    std::string remote_addr;
    bool tls = false;
    // A raw body: in memory when small, else on disk (`body_file`).
    std::string body;
    std::shared_ptr<TempFile> body_file;
    std::uint64_t body_size = 0;
    bool multipart = false;
    std::vector<Part> parts;
    // Filled by the router: the path's captured segments.
    std::vector<std::string> matches;

    // A header's value by its lower-case name (names compare without case).
    std::string header(const std::string &lower_name) const;
    bool has_header(const std::string &lower_name) const;
    std::string param(const std::string &name) const;
    bool has_param(const std::string &name) const { return params.count(name) > 0; }
    // The raw body's bytes, read from disk when it was spilled there.
    std::string body_bytes() const;
    // The token of an "Authorization: Bearer" header, else empty.
    std::string bearer() const;
    // The JSON object of the body; null when the body is not a JSON object.
    Json json() const;
    // The first file part with this field name, or null.
    const Part *file_part(const std::string &name) const;
    // Whether the client takes an HTML page: it accepts text/html and is not our own program.
    bool wants_html() const;
};

// A reply body made while it is sent. `write` returns false once the client has gone.
struct BodySink {
    std::function<bool(const char *, std::size_t)> write;
    std::function<bool()> writable;
    std::function<void()> done; // ends a chunked body
};
// Writes bytes from `offset` on; false ends the reply early.
using BodyProvider = std::function<bool(std::uint64_t offset, BodySink &sink)>;

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this file's bytes (`file_size` of them).
    std::string file;
    std::uint64_t file_size = 0;
    // When set, the body is made by `provider`: `length` bytes, or chunked without a length.
    BodyProvider provider;
    std::uint64_t length = 0;
    bool chunked = false;
    // For the access log only (never sent): the account the request acted for.
    std::string log_account;

    void set_header(const std::string &name, const std::string &value);
    std::string header(const std::string &name) const;
};

// The service's answers: a JSON value, and the failure envelope {"ok": false, "error": ...}.
Reply json_reply(int status, const Json &body);
Reply error_reply(int status, const std::string &error);

// A string member of a JSON object, else empty.
std::string text_member(const Json &object, const char *key);
// `s` without white space at either end.
std::string trimmed(const std::string &s);
// "%XX" and "+" decoded.
std::string url_decode(const std::string &s);
// The parameters of a query string.
std::multimap<std::string, std::string> parse_query(const std::string &query);

} // namespace vexmira::cloud
