/*
 * Turns requests into plain values and values into JSON answers for the service's handlers. The
 * readers throw nothing for absent or malformed input but return an empty string or null, so a
 * caller can test the result. The helpers keep no state between calls and need no lock.
 */
#include "request_reply.h"

#include <chrono>
#include <ctime>

namespace vexmira::stand_in {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void reply(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void fail(httplib::Response &res, int status, const std::string &error) {
    reply(res, status, Json{{"ok", false}, {"error", error}});
}

Json body_object(const httplib::Request &req) {
    // The false argument turns exceptions off: a malformed body parses to a discarded value, which
    // is not an object and so becomes null here.
    Json v = Json::parse(req.body, nullptr, false);
    return v.is_object() ? v : Json();
}

std::string text_member(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // For " ab " first is 1 and the last kept position is 2, so the length is 2.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string bearer(const httplib::Request &req) {
    const std::string value = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : std::string();
}

} // namespace vexmira::stand_in
