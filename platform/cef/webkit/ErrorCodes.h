#pragma once
// Network error codes of the load handler from the errors that WebKit reports.
#include <glib.h>

#include "platform/cef/CefBase.h"

cef_errorcode_t CefErrorCodeFromGError(const GError* error);
