/*
 * Loads libcurl at run time and fills the function table from it. The library is opened with its
 * symbols bound at once, so a missing dependency shows up here and not in the middle of a request,
 * and its names stay local to it. Each table entry is then looked up by name, and the table is
 * handed out only when it is complete.
 */
#include "core/curl_api.h"

#include <dlfcn.h>

namespace vexmira {

namespace {

// `Function` is deduced from the slot, so the untyped address takes exactly the type that the curl
// header declares.
template <typename Function>
bool resolve(void *library, const char *name, Function &slot, QString &error) {
    // Clears any older message, so that the dlerror() below speaks of this lookup.
    dlerror();
    slot = reinterpret_cast<Function>(dlsym(library, name));
    if (slot)
        return true;
    if (error.isEmpty()) {
        const char *why = dlerror();
        error = QStringLiteral("The loaded libcurl lacks %1%2")
                    .arg(QString::fromLatin1(name), why ? QStringLiteral(": ") + QString::fromLocal8Bit(why)
                                                        : QStringLiteral("."));
    }
    return false;
}

} // namespace

CurlLoad load_curl_api(const char *file_name) {
    CurlLoad load;
    // Kept loaded for the life of the process: handles and the global state live in it.
    void *library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        load.error = QStringLiteral("Could not load %1: %2")
                         .arg(QString::fromLocal8Bit(file_name),
                              why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown error"));
        return load;
    }
    CurlApi *api = &load.api;
    QString &e = load.error;
    // The chain stops at the first name not found, and that name is the one in the error text.
    const bool complete = resolve(library, "curl_global_init", api->global_init, e) &&
                          resolve(library, "curl_easy_init", api->easy_init, e) &&
                          resolve(library, "curl_easy_cleanup", api->easy_cleanup, e) &&
                          resolve(library, "curl_easy_setopt", api->easy_setopt, e) &&
                          resolve(library, "curl_easy_getinfo", api->easy_getinfo, e) &&
                          resolve(library, "curl_easy_perform", api->easy_perform, e) &&
                          resolve(library, "curl_easy_strerror", api->easy_strerror, e) &&
                          resolve(library, "curl_slist_append", api->slist_append, e) &&
                          resolve(library, "curl_slist_free_all", api->slist_free_all, e) &&
                          resolve(library, "curl_mime_init", api->mime_init, e) &&
                          resolve(library, "curl_mime_free", api->mime_free, e) &&
                          resolve(library, "curl_mime_addpart", api->mime_addpart, e) &&
                          resolve(library, "curl_mime_name", api->mime_name, e) &&
                          resolve(library, "curl_mime_data", api->mime_data, e) &&
                          resolve(library, "curl_mime_filename", api->mime_filename, e) &&
                          resolve(library, "curl_mime_type", api->mime_type, e);
    if (!complete) {
        // The addresses found so far point into the library and would dangle once it is closed, so
        // the table is emptied and `loaded` stays false.
        load.api = {};
        dlclose(library);
        return load;
    }
    load.loaded = true;
    return load;
}

} // namespace vexmira
