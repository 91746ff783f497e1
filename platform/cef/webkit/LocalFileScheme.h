#pragma once
// Local files that the browser side loads into sub-frames. A page of the network may not show
// file:// addresses in its frames, so such a load travels under the layer's own scheme, and the
// browser process serves only the files it was asked to load (LocalFileServer.h). Frames report
// their address in the file:// form again.
#include <string>

inline constexpr const char* CefLocalFileScheme = "vorm-local-file";

// "file:///x?q" -> "vorm-local-file:///x?q"; any other address stays as it is.
std::string CefToLocalFileSchemeUrl(const std::string& url);
// "vorm-local-file:///x?q" -> "file:///x?q"; any other address stays as it is.
std::string CefFromLocalFileSchemeUrl(const std::string& url);
// The file a file:// address names, without query and fragment; empty when it names none.
std::string CefFilePathOfUrl(const std::string& fileUrl);
