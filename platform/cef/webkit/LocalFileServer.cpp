/*
 * Answers requests for the local-file scheme from a process-wide set of granted paths guarded by a
 * mutex. A request's address is turned back into a path, looked up in the set, and then either
 * streamed from disk or finished with an error. A file must therefore be granted before its
 * request arrives, and revoking affects only later lookups.
 */
#include "platform/cef/webkit/LocalFileServer.h"

#include <mutex>
#include <set>

#include "platform/cef/webkit/LocalFileScheme.h"

namespace {

struct Grants {
    std::mutex lock;
    std::set<std::string> paths;
};

Grants& grants() {
    static Grants instance;
    return instance;
}

// Compares the text exactly, without normalizing, so grants must be spelled as CefFilePathOfUrl
// returns them. An empty path, its answer for an address that names no local file, is refused.
bool granted(const std::string& path) {
    std::lock_guard guard(grants().lock);
    return !path.empty() && grants().paths.count(path) != 0;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string path = CefFilePathOfUrl(CefFromLocalFileSchemeUrl(uri));
    if (!granted(path)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not a file of this program: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // The -1 says the length is unknown, so the stream is read to its end. The type is guessed
    // from the file name alone, as no content was passed.
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime ? mime : "application/octet-stream");
    g_free(mime);
    g_free(type);
    // The request keeps its own reference to the stream while reading it.
    g_object_unref(stream);
}

}  // namespace

void CefServeLocalFiles(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, CefLocalFileScheme, serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          CefLocalFileScheme);
}

void CefGrantLocalFile(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard guard(grants().lock);
    grants().paths.insert(path);
}

void CefRevokeLocalFiles() {
    std::lock_guard guard(grants().lock);
    grants().paths.clear();
}
