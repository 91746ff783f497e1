#pragma once
// Texts of the start-up: the logged command line, the user agent and the locale name.
#include <string>

#include "platform/cef/CefCommandLine.h"

inline constexpr const char* UserAgentBase =
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/92.0.4515.159 Safari/537.36 VormNativeClient/";

// The command line as text, with the value of every "password" switch replaced by asterisks:
// "--password=secret" and "--password secret" (the value as the next argument) alike.
std::string MaskedCommandLine(CefRefPtr<CefCommandLine> commandLine);

std::string UserAgent(const std::string& productVersion);

// The user's locale name (such as "de-DE") from LC_ALL, LC_MESSAGES or LANG, the first that is
// set and not empty. 0 on success; otherwise an error code and name untouched (no locale set, or
// a setting that names no locale).
int GetUserDefaultLocaleName(std::string& name);
// "de_DE.UTF-8@euro" -> "de-DE"; "C", "POSIX" and "C.UTF-8" -> "en-US"; "" for a text without a
// language.
std::string LocaleNameFromPosix(const std::string& posixLocale);
