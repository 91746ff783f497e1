/*
 * Turns GLib and WebKit errors into the load handler's codes. A GError is sorted by domain first
 * and by code second, because the code numbers of different domains overlap. Certificate flags are
 * a bit set, so they go through a chain of tests where the first match wins. A load that failed on
 * TLS uses the flags when any is set and its GError otherwise.
 */
#include "platform/cef/webkit/ErrorCodes.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

cef_errorcode_t CefErrorCodeFromGError(const GError* error) {
    // A null error still counts as a failure, so a caller may pass on whatever it was given.
    if (!error) return ERR_FAILED;
    if (error->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return ERR_CONNECTION_REFUSED;
            case G_IO_ERROR_TIMED_OUT:
                return ERR_CONNECTION_TIMED_OUT;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return ERR_ADDRESS_UNREACHABLE;
            case G_IO_ERROR_CANCELLED:
                return ERR_CONNECTION_FAILED;
            case G_IO_ERROR_NOT_FOUND:
                return ERR_FILE_NOT_FOUND;
            default:
                return ERR_FAILED;
        }
    }
    if (error->domain == G_TLS_ERROR) {
        switch (error->code) {
            case G_TLS_ERROR_BAD_CERTIFICATE:
                return ERR_CERT_INVALID;
            case G_TLS_ERROR_CERTIFICATE_REQUIRED:
                return ERR_CERT_INVALID;
            default:
                return ERR_SSL_PROTOCOL_ERROR;
        }
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return ERR_ABORTED;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
                return ERR_FILE_NOT_FOUND;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
                return ERR_UNKNOWN_URL_SCHEME;
            default:
                return ERR_FAILED;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        // A navigation that became a download ("Frame load interrupted").
        if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return ERR_ABORTED;
        return ERR_FAILED;
    }
    return ERR_FAILED;
}

cef_errorcode_t CefCertificateErrorCode(GTlsCertificateFlags errors) {
    // Several flags can be set at once, and the order of the tests ranks them: UNKNOWN_CA with
    // EXPIRED gives -202, not -201, as the authority is tested before the dates.
    if (errors & G_TLS_CERTIFICATE_REVOKED) return ERR_CERT_REVOKED;
    if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) return ERR_CERT_AUTHORITY_INVALID;
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return ERR_CERT_COMMON_NAME_INVALID;
    if (errors & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED)) return ERR_CERT_DATE_INVALID;
    return ERR_CERT_INVALID;
}

cef_errorcode_t CefErrorCodeFromTlsFailure(const GError* error, GTlsCertificateFlags errors) {
    // Without this test, zero flags would fall through to ERR_CERT_INVALID and hide the error's
    // own code.
    return errors ? CefCertificateErrorCode(errors) : CefErrorCodeFromGError(error);
}
