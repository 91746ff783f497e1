/*
 * Checks the translation of GLib and WebKit errors into the client's network error codes. One
 * table maps errors by domain and code; the other holds the error fixed and varies the certificate
 * flags, which then decide the result.
 */
#include "platform/cef/webkit/ErrorCodes.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace {

TEST(ErrorCodes, EngineErrorsMapToNetworkErrorCodes) {
    // A code has meaning only within its domain, since each domain numbers its errors on its own;
    // the mapping therefore needs both.
    struct Case {
        GQuark domain;
        int code;
        cef_errorcode_t expected;
    };
    const Case cases[] = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, ERR_NAME_NOT_RESOLVED},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, ERR_NAME_NOT_RESOLVED},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, ERR_CONNECTION_TIMED_OUT},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, ERR_ADDRESS_UNREACHABLE},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, ERR_ADDRESS_UNREACHABLE},
        {G_IO_ERROR, G_IO_ERROR_FAILED, ERR_FAILED},
        // Not aborted: nothing replaced the load, the network stack ended its connection.
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, ERR_CONNECTION_FAILED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, ERR_ABORTED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, ERR_FILE_NOT_FOUND},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, ERR_UNKNOWN_URL_SCHEME},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, ERR_ABORTED},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FAILED, ERR_FAILED},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, ERR_CERT_INVALID},
        {g_quark_from_static_string("other-domain"), 1, ERR_FAILED},
    };
    // An error from an unknown domain falls back to ERR_FAILED, as the last row shows. The test
    // owns each error and frees it after the call.
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "x");
        EXPECT_EQ(CefErrorCodeFromGError(error), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
        g_error_free(error);
    }
    // A failure that comes without an error object still needs a code.
    EXPECT_EQ(CefErrorCodeFromGError(nullptr), ERR_FAILED);
}

// A load refused for its certificate gives the certificate's code, the most serious failure first.
TEST(ErrorCodes, CertificateFailuresGiveTheirOwnCode) {
    // The combined rows fix the ranking: revoked before unknown authority, that before a wrong
    // host name, and that before an expired date. EXPIRED with BAD_IDENTITY thus gives
    // ERR_CERT_COMMON_NAME_INVALID, though EXPIRED alone gives ERR_CERT_DATE_INVALID.
    const struct {
        // An int, because joining values of a plain C enum with "|" gives an int in C++; the call
        // casts it back.
        int flags;
        cef_errorcode_t expected;
    } cases[] = {
        {G_TLS_CERTIFICATE_BAD_IDENTITY, ERR_CERT_COMMON_NAME_INVALID},
        {G_TLS_CERTIFICATE_EXPIRED, ERR_CERT_DATE_INVALID},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, ERR_CERT_DATE_INVALID},
        {G_TLS_CERTIFICATE_UNKNOWN_CA, ERR_CERT_AUTHORITY_INVALID},
        {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, ERR_CERT_AUTHORITY_INVALID},
        {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY, ERR_CERT_COMMON_NAME_INVALID},
        {G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_UNKNOWN_CA, ERR_CERT_REVOKED},
        {G_TLS_CERTIFICATE_INSECURE, ERR_CERT_INVALID},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, ERR_CERT_INVALID},
    };
    // The same error serves each row, so differences in the result come from the flags alone.
    GError* error = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "x");
    for (const auto& c : cases)
        EXPECT_EQ(CefErrorCodeFromTlsFailure(error, GTlsCertificateFlags(c.flags)), c.expected) << c.flags;
    EXPECT_EQ(CefErrorCodeFromTlsFailure(error, GTlsCertificateFlags(0)), ERR_CERT_INVALID);  // errors unknown
    g_error_free(error);
}

}  // namespace
