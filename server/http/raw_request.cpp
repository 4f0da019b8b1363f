/*
 * Parses one request held in a string, without a socket. The text is cut at the first blank line;
 * the request line and headers go straight into `out`, and the body goes through the same
 * BodyReader that the listener uses. A refusal sets status and error and can leave `out` partly
 * filled; success leaves both untouched.
 */
#include "body_reader.h"
#include "listener.h"

namespace vexmira::cloud {

bool parse_raw_request(const std::string &raw, const Limits &limits, Request &out, int &status, std::string &error) {
    const auto refuse = [&](int s, const std::string &e) {
        status = s;
        error = e;
        return false;
    };
    // The head may be up to 16,384 bytes long, not counting the blank line.
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || head_end > 16 * 1024)
        return refuse(400, "The request could not be read.");
    const std::string head = raw.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which leaves "/a" as the target. The check
    // on sp1 keeps npos + 1 from wrapping to 0.
    const auto sp2 = sp1 == std::string::npos ? std::string::npos : request_line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || request_line.compare(sp2 + 1, 5, "HTTP/") != 0)
        return refuse(400, "The request could not be read.");
    out.method = request_line.substr(0, sp1);
    const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.empty() || target[0] != '/')
        return refuse(400, "The request could not be read.");
    const auto q = target.find('?');
    // Split first, decoded after: an escaped question mark, as in "/a%3Fb", stays in the path and
    // starts no query.
    out.path = url_decode(target.substr(0, q));
    out.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    out.params = parse_query(out.query);
    // line_end is npos at once when there are no headers, and after the last one, because `head`
    // stops before the blank line.
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return refuse(400, "The request could not be read.");
        out.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    std::string body = raw.substr(head_end + 4);
    const std::string length = out.header("content-length");
    if (!length.empty()) {
        // Bytes beyond the stated length are dropped: with a length of 5 and 8 bytes present, the
        // last 3 go. A shorter body is taken as it is.
        const unsigned long long n = std::strtoull(length.c_str(), nullptr, 10);
        if (n > limits.max_body_bytes)
            return refuse(413, "The upload is too large.");
        if (n < body.size())
            body.resize(std::size_t(n));
    }
    // No reader is made for an empty body, so the body fields of `out` stay as they were.
    if (body.empty())
        return true;
    BodyReader reader(out, limits);
    // Fed in pieces, as the network hands it over.
    for (std::size_t at = 0; at < body.size(); at += 4096) {
        if (!reader.feed(body.data() + at, std::min<std::size_t>(4096, body.size() - at)))
            return refuse(reader.status(), reader.error());
    }
    if (!reader.finish())
        return refuse(reader.status(), reader.error());
    return true;
}

} // namespace vexmira::cloud
