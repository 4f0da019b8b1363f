#include "pages.h"

namespace vexmira::cloud {

namespace {

std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::string share_page_html(const SharedFile &file) {
    const bool video = file.content_type.rfind("video/", 0) == 0;
    const std::string media = video ? "<video controls src=\"" + escape(file.file_url) + "\"></video>"
                                    : "<img src=\"" + escape(file.file_url) + "\" alt=\"" + escape(file.filename) + "\">";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escape(file.filename) +
           "</title></head><body>" + media + "<p>" + escape(file.filename) + "</p></body></html>";
}

std::string not_found_page_html() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Not found</title></head>"
           "<body><p>This link is not shared.</p></body></html>";
}

} // namespace vexmira::cloud
