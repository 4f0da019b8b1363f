/*
 * Lookups on a parsed request, helpers that build replies, and the text functions both need.
 * Header names are compared without regard to case. Most lookups give an empty text, a null Json
 * or a null pointer for something absent or malformed, so callers test the result and need no
 * exception handling. The form and query text is decoded by parse_query, which splits first and
 * calls url_decode on each piece after.
 */
#include "http_types.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The argument has to be in lower case already, as just the stored names are lowered. With a
// repeated header the first one wins.
std::string Request::header(const std::string &lower_name) const {
    for (const auto &[name, value] : headers) {
        if (lower(name) == lower_name)
            return value;
    }
    return {};
}

bool Request::has_header(const std::string &lower_name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return lower(h.first) == lower_name; });
}

std::string Request::param(const std::string &name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Gives the same bytes wherever the body ended up. For one in a file this loads all of it into
// memory.
std::string Request::body_bytes() const {
    if (!body_file)
        return body;
    std::ifstream in(body_file->path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Request::bearer() const {
    const std::string value = header("authorization");
    const std::string prefix = "Bearer ";
    // The scheme has to be written exactly "Bearer "; any other gives an empty token.
    return value.rfind(prefix, 0) == 0 ? trimmed(value.substr(prefix.size())) : std::string();
}

Json Request::json() const {
    // A body that was moved to a file is not parsed, so it looks like one without JSON.
    if (body_file)
        return Json();
    // The false turns exceptions off: bad text gives a discarded value, which is not an object and
    // so becomes null, as do arrays and plain numbers.
    Json v = Json::parse(body, nullptr, false);
    return v.is_object() ? v : Json();
}

const Part *Request::file_part(const std::string &name) const {
    for (const Part &p : parts) {
        // A plain field with the same name is passed over. The pointer leads into `parts` and
        // holds as long as that list is not changed.
        if (p.name == name && p.file)
            return &p;
    }
    return nullptr;
}

bool Request::wants_html() const {
    if (header("user-agent").rfind("Vexmira/", 0) == 0)
        return false;
    return lower(header("accept")).find("text/html") != std::string::npos;
}

void Reply::set_header(const std::string &name, const std::string &value) {
    const std::string key = lower(name);
    // Replaces the value in place and keeps the spelling of the name that was there, so setting a
    // header twice does not send it twice.
    for (auto &[n, v] : headers) {
        if (lower(n) == key) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::string Reply::header(const std::string &name) const {
    const std::string key = lower(name);
    for (const auto &[n, v] : headers) {
        if (lower(n) == key)
            return v;
    }
    return {};
}

Reply json_reply(int status, const Json &body) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Reply error_reply(int status, const std::string &error) {
    return json_reply(status, Json{{"ok", false}, {"error", error}});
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
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string url_decode(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            // In a form or query a plus stands for a space; a real plus comes as %2B.
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Example: "%41" is read as hexadecimal 41, which is 65, the letter A. A percent sign
            // without two hex digits after it, as in "5%", is kept as it is.
            out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::multimap<std::string, std::string> parse_query(const std::string &query) {
    std::multimap<std::string, std::string> out;
    std::size_t start = 0;
    // Example: "a=1&&b" gives a with "1" and b with an empty value; the empty piece between the
    // signs is skipped.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            // Decoded after the split, so an encoded %26 or %3D inside a value does not cut it.
            out.emplace(url_decode(pair.substr(0, eq)),
                        eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

} // namespace vexmira::cloud
