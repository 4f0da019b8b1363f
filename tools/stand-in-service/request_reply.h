#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace vexmira::stand_in {

using Json = nlohmann::ordered_json;

// Unix time now, in whole seconds, and a Unix time as "YYYY-MM-DDTHH:MM:SSZ".
std::int64_t now_seconds();
std::string iso_time(std::int64_t seconds);

// A JSON answer, and the service's failure envelope {"ok": false, "error": ...}.
void reply(httplib::Response &res, int status, const Json &body);
void fail(httplib::Response &res, int status, const std::string &error);

// The request's JSON object, or null when the body is not one.
Json body_object(const httplib::Request &req);

// A string member of a JSON object, else empty.
std::string text_member(const Json &object, const char *key);

// `s` without the white space at either end.
std::string trimmed(const std::string &s);

// The token of the request's "Authorization: Bearer" header, else empty.
std::string bearer(const httplib::Request &req);

// The upload with this id (and, when `owner` is given, that owner), or end() when there is none.
template <class Uploads>
auto find_upload(Uploads &uploads, const std::string &id, const std::string *owner = nullptr) {
    return std::find_if(uploads.begin(), uploads.end(),
                        [&](const auto &u) { return u.id == id && (!owner || u.owner == *owner); });
}

} // namespace vexmira::stand_in
