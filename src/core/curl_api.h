#pragma once

#include <QString>

#include <curl/curl.h>

namespace vexmira {

// The libcurl functions the HTTP client calls, as a table. On Linux the library is loaded when the
// first request is made, so a start that never talks to the network maps none of libcurl's TLS,
// Kerberos and LDAP stack; on Windows the program links it and the table holds the linked functions.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_mime_init) mime_init = nullptr;
    decltype(&::curl_mime_free) mime_free = nullptr;
    decltype(&::curl_mime_addpart) mime_addpart = nullptr;
    decltype(&::curl_mime_name) mime_name = nullptr;
    decltype(&::curl_mime_data) mime_data = nullptr;
    decltype(&::curl_mime_filename) mime_filename = nullptr;
    decltype(&::curl_mime_type) mime_type = nullptr;
};

// The file the library is loaded from on Linux.
inline constexpr const char *CURL_LIBRARY_FILE = "libcurl.so.4";

// The outcome of loading the library: the table, or why there is none.
struct CurlLoad {
    bool loaded = false;
    CurlApi api; // every function set when `loaded`
    QString error;
};

// Loads the library from `file_name` (Linux; the linked library on Windows, whatever the name) and
// resolves every function of the table. A loaded library stays loaded for the life of the process. It
// does not run the library's global set-up.
CurlLoad load_curl_api(const char *file_name);

// The process's table, loaded from CURL_LIBRARY_FILE and globally set up on the first call, from
// whichever thread makes it; later calls give the same outcome.
const CurlLoad &curl_api();

} // namespace vexmira
