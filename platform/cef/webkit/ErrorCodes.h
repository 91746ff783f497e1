#pragma once
// Network error codes of the load handler from the errors that WebKit reports.
#include <gio/gio.h>
#include <glib.h>

#include "platform/cef/CefBase.h"

// A load that a newer navigation or a download replaced is aborted (-3): the engine says so in
// its own domain. A cancellation from the network stack below it is a failure of the connection
// the load ran on (-104): the engine gave up the connection of its own early connect to the
// server (timed out, or refused the server's certificate) after the load had taken it over.
cef_errorcode_t CefErrorCodeFromGError(const GError* error);

// The code of a server certificate that failed its check: wrong host -200, expired or not yet
// valid -201, unknown authority -202, revoked -206, anything else -207.
cef_errorcode_t CefCertificateErrorCode(GTlsCertificateFlags errors);
// A load that failed on the certificate: its code when the check's errors are known, else the
// error's own.
cef_errorcode_t CefErrorCodeFromTlsFailure(const GError* error, GTlsCertificateFlags errors);
