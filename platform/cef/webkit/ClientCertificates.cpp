/*
 * Turns the PEM files of one folder into certificate objects that carry the subject and issuer
 * names ready to show. The loader first checks the folder itself, then reads its files in sorted
 * order, and a file that fails costs only its own entry. Each object built takes its own reference
 * to the GLib certificate and extracts the common names once, at construction.
 */
#include "platform/cef/webkit/ClientCertificates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/env/Environment.h"

namespace {

// Takes ownership of name and frees it, so the text is copied first; a null name becomes an empty
// one.
CefRefPtr<CefX509CertPrincipal> principal(gchar* name) {
    const std::string text = name ? name : "";
    g_free(name);
    return CefX509CertPrincipal::Create(CefCommonNameOf(text), text);
}

}  // namespace

CefTlsCertificate::CefTlsCertificate(GTlsCertificate* certificate)
    : certificate_(GObjectPtr<GTlsCertificate>::retain(certificate)),
      subject_(principal(g_tls_certificate_get_subject_name(certificate))),
      issuer_(principal(g_tls_certificate_get_issuer_name(certificate))) {}

std::string CefCommonNameOf(const std::string& name) {
    // Attributes are separated by unescaped ',' or '+'; values may escape with '\'.
    size_t start = 0;
    // For "O=Vorm, cn=Test\, CA" the first pass reads "O=Vorm"; the second drops the leading
    // space, keeps the escaped comma and returns "Test, CA".
    while (start <= name.size()) {
        std::string attribute;
        size_t i = start;
        for (; i < name.size() && name[i] != ',' && name[i] != '+'; ++i) {
            if (name[i] == '\\' && i + 1 < name.size()) ++i;
            attribute += name[i];
        }
        while (!attribute.empty() && attribute.front() == ' ') attribute.erase(0, 1);
        // The size test passes over an empty "CN=", and the search goes on.
        if (attribute.size() > 3 && (attribute[0] == 'C' || attribute[0] == 'c') &&
            (attribute[1] == 'N' || attribute[1] == 'n') && attribute[2] == '=')
            return attribute.substr(3);
        start = i + 1;
    }
    return "";
}

std::filesystem::path CefClientCertificateFolder() {
    return std::filesystem::path(vorm::platform::getEnvironment("APPDATA").value_or("")) / "Harlund" / "Vorm" /
           "ClientCertificates";
}

std::vector<CefRefPtr<CefTlsCertificate>> CefLoadClientCertificates(const std::filesystem::path& folder,
                                                                    std::string& whyNot) {
    std::vector<CefRefPtr<CefTlsCertificate>> result;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        whyNot = "no client certificate folder " + folder.string();
        return result;
    }
    // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        whyNot = "the client certificate folder " + folder.string() + " is not private to the user";
        return result;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && entry.path().extension() == ".pem") files.push_back(entry.path());
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        GError* failure = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &failure);
        if (!certificate) {
            // Failures are joined with "; ", and the loop goes on to the next file.
            whyNot += (whyNot.empty() ? "" : "; ") + file.filename().string() + ": " +
                      (failure ? failure->message : "unreadable");
            g_clear_error(&failure);
            continue;
        }
        result.emplace_back(new CefTlsCertificate(certificate));
        // Drops the creating reference; the object holds its own.
        g_object_unref(certificate);
    }
    return result;
}
