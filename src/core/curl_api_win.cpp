#include "core/curl_api.h"

namespace vexmira {

// The program links libcurl on Windows: the table holds the linked functions.
CurlLoad load_curl_api(const char *) {
    CurlLoad load;
    load.loaded = true;
    load.api = {
        &::curl_global_init, &::curl_easy_init,   &::curl_easy_cleanup, &::curl_easy_setopt,
        &::curl_easy_getinfo, &::curl_easy_perform, &::curl_easy_strerror, &::curl_slist_append,
        &::curl_slist_free_all, &::curl_mime_init, &::curl_mime_free,    &::curl_mime_addpart,
        &::curl_mime_name,     &::curl_mime_data,  &::curl_mime_filename, &::curl_mime_type,
    };
    return load;
}

} // namespace vexmira
