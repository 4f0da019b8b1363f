/*
 * Builds the HTML pages as strings. Each page is the shared head with the inline style sheet, its
 * own body and the footer; the share page and the object page also have file_body in common.
 * Values from the views pass through html_escape where they enter the markup, while helpers that
 * take ready markup insert it unchanged. The content security policy names the digest of the same
 * style sheet that head() writes, so the two have to stay in step.
 */
#include "pages.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace vexmira::cloud::pages {

namespace {

// The one style sheet of every page. The policy allows it by its digest, so it must not change at
// run time; elements carry classes, never style attributes (which the policy refuses).
constexpr std::string_view STYLE = R"(
:root { color-scheme: dark; }
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; background: #0f1720; color: #e6edf3;
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif;
  display: flex; flex-direction: column; align-items: center; }
main { width: 100%; max-width: 100%; padding: 24px 16px; display: flex; flex-direction: column;
  align-items: center; gap: 16px; flex: 1; }
figure { margin: 0; max-width: 100%; }
figure img, figure video { display: block; max-width: 100%; height: auto; background: #1b2530;
  box-shadow: 0 4px 24px rgba(0, 0, 0, .5); }
.info { text-align: center; max-width: 720px; }
h1 { font-size: 18px; font-weight: 600; margin: 0 0 4px; word-break: break-all; }
.meta { color: #8b98a5; margin: 0 0 12px; }
.button, button { display: inline-block; padding: 9px 20px; border-radius: 8px; border: none;
  background: #1e88e5; color: #fff; font: inherit; font-weight: 600; text-decoration: none; cursor: pointer; }
.button:hover, button:hover { background: #1565c0; }
.card { background: #16212c; border: 1px solid #263442; border-radius: 12px; padding: 24px;
  width: 100%; max-width: 380px; margin-top: 8vh; }
.card h1 { font-size: 22px; margin-bottom: 16px; }
label { display: block; margin: 12px 0 4px; color: #b7c3cf; }
label small { color: #8b98a5; }
input { width: 100%; padding: 9px 12px; border-radius: 8px; border: 1px solid #3a4a5a;
  background: #0f1720; color: #e6edf3; font: inherit; }
input:focus { outline: 2px solid #1e88e5; border-color: #1e88e5; }
.card button { width: 100%; margin-top: 20px; }
.error { background: #4a1c1c; border: 1px solid #8e2f2f; color: #ffd7d7; border-radius: 8px; padding: 8px 12px; }
.notice { background: #16324a; border: 1px solid #1e5a8a; border-radius: 8px; padding: 8px 12px; }
.actions { display: flex; gap: 12px; justify-content: center; flex-wrap: wrap; }
.actions form { margin: 0; }
.link input { margin-top: 8px; text-align: center; }
footer { color: #5d6b78; font-size: 12px; padding: 12px; }
footer a { color: inherit; }
)";

// EVP_EncodeBlock writes four characters for every three bytes begun, and then a NUL, which is the
// extra byte. Its result does not count the NUL, so resize cuts it off. A 32-byte digest gives 4 *
// 11 = 44 characters in a buffer of 45.
std::string base64(const unsigned char *bytes, int n) {
    std::string out(std::size_t(4 * ((n + 2) / 3)) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes, n);
    out.resize(std::size_t(written));
    return out;
}

// Hashes exactly the bytes that head() puts between the style tags, including the line break at
// the start of STYLE.
std::string style_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Throwing here prevents a policy with a wrong digest, under which browsers would drop the
    // style sheet.
    if (EVP_Digest(STYLE.data(), STYLE.size(), digest, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return base64(digest, int(n));
}

// `title` is plain text and gets escaped here. `extra` goes in as it is, so the caller must pass
// finished markup with its values already escaped.
std::string head(std::string_view title, std::string_view extra = {}) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += html_escape(title);
    out += "</title>\n";
    out += extra;
    out += "<style>";
    // Nothing, not even a line break, may be added between the style tags and STYLE: the digest
    // would no longer match.
    out += STYLE;
    out += "</style>\n</head>\n";
    return out;
}

// Only `content` is escaped; `property` has to be a literal from the code.
std::string meta_property(std::string_view property, std::string_view content) {
    return "<meta property=\"" + std::string(property) + "\" content=\"" + html_escape(content) + "\">\n";
}

// Like meta_property, but with the `name` attribute, which the Twitter card tags use where Open
// Graph uses `property`.
std::string meta_name(std::string_view name, std::string_view content) {
    return "<meta name=\"" + std::string(name) + "\" content=\"" + html_escape(content) + "\">\n";
}

// Closes the body and html elements that each page has left open.
constexpr std::string_view FOOTER = "<footer>Vexmira Cloud</footer>\n</body>\n</html>\n";

// The picture or video, then its name, size and date, and the buttons.
std::string file_body(const FileView &file, std::string_view buttons_after) {
    std::string out = "<figure>";
    const std::string src = html_escape(file.media_url);
    // Written only when both dimensions are known. They let the browser keep the space free before
    // the file has loaded; without them it takes the size from the file itself.
    const std::string size_attributes =
        file.width > 0 && file.height > 0
            ? " width=\"" + std::to_string(file.width) + "\" height=\"" + std::to_string(file.height) + "\""
            : std::string();
    if (is_video(file.content_type))
        out += "<video src=\"" + src + "\" controls preload=\"metadata\"" + size_attributes + "></video>";
    else
        out += "<img src=\"" + src + "\" alt=\"" + html_escape(file.name) + "\"" + size_attributes + ">";
    out += "</figure>\n<section class=\"info\">\n<h1>" + html_escape(file.name) + "</h1>\n";
    out += "<p class=\"meta\">" + html_escape(human_size(file.size));
    // Without a creation time the separator dot is left out too. The datetime attribute keeps the
    // original text, while the reader sees the short form.
    if (!file.created_at.empty())
        out += " · <time datetime=\"" + html_escape(file.created_at) + "\">" +
               html_escape(human_time(file.created_at)) + "</time>";
    out += "</p>\n<div class=\"actions\">\n<a class=\"button\" href=\"" + html_escape(file.download_url) +
           "\" download=\"" + html_escape(file.name) + "\">Download</a>\n";
    // Ready markup, placed next to the Download button inside the same row.
    out += buttons_after;
    out += "</div>\n</section>\n";
    return out;
}

} // namespace

// Built on the first call and then kept for the life of the program, so the reference stays valid;
// C++ makes this initialisation thread-safe. Since the default is 'none' and no script source is
// listed, scripts do not run, and the pages have to manage with links and forms. Pictures, videos
// and form targets must be on the page's own origin.
const std::string &content_security_policy() {
    static const std::string policy = "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'sha256-" +
                                      style_digest() +
                                      "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
    return policy;
}

// Both kinds of quote are replaced, so the result fits into element text and into quoted
// attributes alike. Each input character is looked at once, so the ampersand of a replacement is
// not escaped again; calling this twice on the same text would do that.
std::string html_escape(std::string_view text) {
    std::string out;
    // Only a starting size: the string grows when characters are replaced.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // HTML has no place for a NUL, so the replacement character stands in for it.
        case '\0': out += "&#xFFFD;"; break;
        default: out += c;
        }
    }
    return out;
}

// Units are steps of 1024 with one decimal: 1,536 bytes give "1.5 KB", and 5,242,880 bytes give
// 5120 KB and then "5.0 MB". Below 1024 the count is exact, with a singular form for 1.
std::string human_size(std::uint64_t bytes) {
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so very large sizes stay in TB with a bigger number.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Even the largest 64-bit size, 16777216.0 TB, fits the buffer easily.
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Shortens a timestamp to date, hours and minutes, and names the zone. The clock time is never
// converted: "07:08:09.123Z" ends as "07:08 UTC", and the same time with "+02:00" as "07:08
// UTC+02:00".
std::string human_time(std::string_view iso) {
    // "YYYY-MM-DD?HH:MM" at least, with a "Z" or no offset: shown in UTC.
    const auto digits = [&iso](std::size_t from, std::size_t n) {
        // Positions past the end count as no digit, so short text fails here without being read
        // out of bounds.
        for (std::size_t i = from; i < from + n; ++i) {
            if (i >= iso.size() || iso[i] < '0' || iso[i] > '9')
                return false;
        }
        return true;
    };
    // The size test stands before the first direct index. Position 10 is not tested, so a "T" and
    // a space both pass. Only the shape counts: a month of 99 would be accepted.
    const bool shaped = digits(0, 4) && iso.size() >= 16 && iso[4] == '-' && digits(5, 2) && iso[7] == '-' &&
                        digits(8, 2) && digits(11, 2) && iso[13] == ':' && digits(14, 2);
    // Text of another shape comes back unchanged and unescaped; file_body escapes it when it is
    // inserted.
    if (!shaped)
        return std::string(iso);
    std::string_view rest = iso.substr(16);
    // The seconds are optional. They start at position 17 of the whole text, which is why digits()
    // is asked about 17 and not about an index into `rest`.
    if (rest.size() >= 3 && rest[0] == ':' && digits(17, 2))
        rest.remove_prefix(3);
    // A fraction of any length is dropped, so ".123Z" leaves "Z" for the zone test.
    if (!rest.empty() && rest[0] == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9')
            rest.remove_prefix(1);
    }
    std::string zone;
    // Whatever is left goes behind "UTC" as it stands, so an offset such as "-05:30" stays
    // visible.
    if (rest.empty() || rest == "Z" || rest == "+00:00")
        zone = "UTC";
    else
        zone = "UTC" + std::string(rest);
    return std::string(iso.substr(0, 10)) + " " + std::string(iso.substr(11, 5)) + " " + zone;
}

// The comparison is case-sensitive, and substr accepts text shorter than six characters. The pages
// show whatever is not a video as a picture.
bool is_video(std::string_view content_type) {
    return content_type.substr(0, 6) == "video/";
}

// The tags in the head are for programs that build link previews; a visitor sees what file_body
// makes of the same FileView.
std::string share_page(const FileView &file, std::string_view page_url) {
    const bool video = is_video(file.content_type);
    std::string tags;
    tags += meta_property("og:site_name", "Vexmira Cloud");
    tags += meta_property("og:type", video ? "video.other" : "website");
    tags += meta_property("og:title", file.name);
    tags += meta_property("og:url", page_url);
    // A video file cannot serve as a preview picture, so neither og:image nor twitter:image is
    // written for it.
    if (video) {
        tags += meta_property("og:video", file.media_url);
        tags += meta_property("og:video:type", file.content_type);
    } else {
        tags += meta_property("og:image", file.media_url);
        tags += meta_property("og:image:type", file.content_type);
        // As in file_body, one known dimension alone is not used.
        if (file.width > 0 && file.height > 0) {
            tags += meta_property("og:image:width", std::to_string(file.width));
            tags += meta_property("og:image:height", std::to_string(file.height));
        }
        tags += meta_property("og:image:alt", file.name);
    }
    tags += meta_name("twitter:card", "summary_large_image");
    tags += meta_name("twitter:title", file.name);
    if (!video)
        tags += meta_name("twitter:image", file.media_url);
    // The title is passed unescaped because head() escapes it; the tags were escaped when they
    // were built.
    std::string out = head(file.name + " · Vexmira Cloud", tags);
    out += "<body class=\"share\">\n<main>\n";
    out += file_body(file, {});
    out += "</main>\n";
    out += FOOTER;
    return out;
}

// Fixed text that repeats nothing from the request. A mistyped link and one no longer shared look
// the same to the visitor.
std::string not_found_page() {
    std::string out = head("Not found · Vexmira Cloud");
    out += "<body class=\"missing\">\n<main>\n<section class=\"card\">\n<h1>Not found</h1>\n"
           "<p>There is nothing at this address. The link may have been mistyped, or it is no longer "
           "shared.</p>\n</section>\n</main>\n";
    out += FOOTER;
    return out;
}

// The form can be shown again after a failed attempt with the error and the username filled in.
// The password is never put back into the page.
std::string sign_in_page(const SignInView &view) {
    std::string out = head("Sign in · Vexmira Cloud");
    out += "<body class=\"sign-in\">\n<main>\n<section class=\"card\">\n<h1>Sign in to Vexmira Cloud</h1>\n";
    if (!view.error.empty())
        out += "<p class=\"error\" role=\"alert\">" + html_escape(view.error) + "</p>\n";
    out += "<form method=\"post\" action=\"" + html_escape(view.action) + "\">\n";
    // Travels with the form as a hidden field, so the value of view.next comes back with the
    // credentials.
    out += "<input type=\"hidden\" name=\"next\" value=\"" + html_escape(view.next) + "\">\n";
    // Exactly one field gets the focus: the username while it is empty, otherwise the password.
    out += "<label for=\"username\">Username</label>\n<input id=\"username\" name=\"username\" "
           "autocomplete=\"username\" required value=\"" +
           html_escape(view.username) + "\"" + (view.username.empty() ? " autofocus" : "") + ">\n";
    // The std::string around the literal is needed: without it, the first + would try to add a
    // literal and a character pointer, which does not compile.
    out += std::string("<label for=\"password\">Password</label>\n<input id=\"password\" name=\"password\" "
                       "type=\"password\" autocomplete=\"current-password\" required") +
           (view.username.empty() ? "" : " autofocus") + ">\n";
    // Not marked as required, because an account without a code leaves it blank. Browsers check
    // the six-digit pattern only when something has been typed.
    out += "<label for=\"code\">Authenticator code <small>(when your account has one)</small></label>\n"
           "<input id=\"code\" name=\"totp_code\" inputmode=\"numeric\" pattern=\"[0-9]{6}\" maxlength=\"6\" "
           "autocomplete=\"one-time-code\">\n";
    out += "<button type=\"submit\">Sign In</button>\n</form>\n</section>\n</main>\n";
    out += FOOTER;
    return out;
}

// Shows the same file section as the share page, with a Share button added and, once there is a
// share_url, the public link.
std::string object_page(const ObjectView &view) {
    std::string out = head(view.file.name + " · Vexmira Cloud");
    out += "<body class=\"object\">\n<main>\n";
    if (!view.notice.empty())
        out += "<p class=\"notice\" role=\"status\">" + html_escape(view.notice) + "</p>\n";
    // Sharing is a POST form and not a link, so merely following or prefetching an address does
    // not trigger it. The action is escaped here because file_body inserts this markup unchanged.
    std::string share = "<form method=\"post\" action=\"" + html_escape(view.share_action) +
                        "\"><button type=\"submit\">Share</button></form>\n";
    out += file_body(view.file, share);
    if (!view.share_url.empty()) {
        // Escaped once and then used three times: as link target, as link text and as the value of
        // the read-only field.
        const std::string link = html_escape(view.share_url);
        out += "<section class=\"info link\">\n<p>Public link: <a href=\"" + link + "\">" + link +
               "</a></p>\n<input readonly aria-label=\"Public link\" value=\"" + link + "\">\n</section>\n";
    }
    out += "</main>\n";
    out += FOOTER;
    return out;
}

} // namespace vexmira::cloud::pages

namespace vexmira::cloud {

// Maps a SharedFile onto the view that the page code takes. No width or height is set here, so
// those two keep FileView's defaults.
std::string share_page_html(const SharedFile &file) {
    pages::FileView view;
    view.name = file.filename;
    view.size = file.size_bytes;
    view.created_at = file.created_at;
    view.content_type = file.content_type;
    view.media_url = file.file_url;
    // Same origin: the download attribute saves the bytes under the file's name.
    view.download_url = file.file_url;
    return pages::share_page(view, file.page_url);
}

std::string not_found_page_html() {
    return pages::not_found_page();
}

} // namespace vexmira::cloud
