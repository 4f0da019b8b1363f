#pragma once

// The HTML pages of the server, as pure functions of what they show.

#include <cstdint>
#include <string>

namespace vexmira::cloud {

struct SharedFile {
    std::string file_url;     // the raw bytes' address
    std::string page_url;     // the share link itself
    std::string filename;
    std::string content_type; // image/... or video/...
    std::uint64_t size_bytes = 0;
    std::string created_at;   // "YYYY-MM-DDTHH:MM:SSZ"
};

// The page a browser gets for a share link.
std::string share_page_html(const SharedFile &file);
// The page a browser gets for a share link that is revoked or unknown.
std::string not_found_page_html();

} // namespace vexmira::cloud
