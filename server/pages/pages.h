#pragma once

// The HTML pages of the server, as pure functions of what they show. Every text that comes from
// outside (file names, user names, addresses, messages) is escaped here; the pages carry no script,
// and their one style sheet is allowed by its digest in `content_security_policy`.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexmira::cloud::pages {

// The Content-Security-Policy sent with every page: nothing but this server's pictures and videos,
// the page's own style sheet, and forms that post back to this server.
const std::string &content_security_policy();

// `text` with & < > " ' written as character references: safe inside elements and quoted attributes.
std::string html_escape(std::string_view text);

// A byte count for people: "512 bytes", "300.0 KB", "1.5 MB", "2.0 GB" (1 KB = 1024 bytes).
std::string human_size(std::uint64_t bytes);

// A time stamp of the server ("2026-12-18T10:20:30Z", fractions and offsets allowed) for people:
// "2026-12-18 10:20 UTC"; anything else is shown as it stands.
std::string human_time(std::string_view iso);

// True for the content types played in a <video> element rather than shown as a picture.
bool is_video(std::string_view content_type);

// One file as a page shows it.
struct FileView {
    std::string name;         // the file's name as uploaded
    std::uint64_t size = 0;   // bytes
    std::string created_at;   // the server's time stamp
    std::string content_type; // image/png, image/jpeg, image/gif, image/webp or video/mp4
    std::string media_url;    // the file's bytes (the <img> or <video> source)
    std::string download_url; // the bytes as a download (Content-Disposition: attachment)
    int width = 0;            // the picture's size in pixels when known (0: unknown)
    int height = 0;
};

// The public page of a share link: the picture (or the video) on a dark page, its name, size and date,
// a download button, and the OpenGraph and Twitter tags that make chat programs show the picture.
// `page_url` is this page's own absolute address; `media_url` should be absolute too, because the
// tags are read by other sites.
std::string share_page(const FileView &file, std::string_view page_url);

// The page of an address that names nothing (an unknown or revoked link, another account's file).
std::string not_found_page();

// The server's sign-in page for a browser that opened a private address. `action` is where the form
// posts; `next` the address to return to afterwards (sent back in a hidden field); `username` is filled
// in again after a failure, and `error` says what went wrong (empty for none).
struct SignInView {
    std::string action;
    std::string next;
    std::string username;
    std::string error;
};
std::string sign_in_page(const SignInView &view);

// A signed-in owner's page of one private file, with a Share button (a form posting to `share_action`)
// and, once the file is shared, its public link. `notice` is a line shown above the picture (empty for
// none).
struct ObjectView {
    FileView file;
    std::string share_action;
    std::string share_url;
    std::string notice;
};
std::string object_page(const ObjectView &view);

} // namespace vexmira::cloud::pages

namespace vexmira::cloud {

// A shared file as the share route knows it.
struct SharedFile {
    std::string file_url;     // the raw bytes' address (absolute)
    std::string page_url;     // the share link itself
    std::string filename;
    std::string content_type; // image/... or video/...
    std::uint64_t size_bytes = 0;
    std::string created_at;   // "YYYY-MM-DDTHH:MM:SSZ"
};

// The page a browser gets for a share link: `pages::share_page` of the file.
std::string share_page_html(const SharedFile &file);
// The page a browser gets for a share link that is revoked or unknown.
std::string not_found_page_html();

} // namespace vexmira::cloud
