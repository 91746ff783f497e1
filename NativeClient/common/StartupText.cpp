/*
 * Builds texts from the process's arguments, a product version and the environment, keeping no
 * state between calls. Masking walks the arguments once and carries a flag from a bare password
 * switch to the argument after it. The locale lookup picks one environment variable and passes its
 * value to the POSIX conversion, whose empty result becomes an error code.
 */
#include "NativeClient/common/StartupText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/process/CommandLine.h"

std::string MaskedCommandLine(CefRefPtr<CefCommandLine> commandLine) {
    std::string text;
    bool first = true;
    bool valueFollows = false;  // "--password" without "=" came last: the next argument is its value
    for (const auto& part : commandLine->GetArgv()) {
        std::string shown = part;
        if (!first) {
            // Parsed alone behind an empty program name, so that CefCommandLine itself decides
            // whether this argument is a switch.
            auto single = CefCommandLine::CreateCommandLine();
            const char* argv[] = {"", part.c_str()};
            single->InitFromArgv(2, argv);
            if (single->HasSwitches()) {
                valueFollows = false;
                if (single->HasSwitch("password")) {
                    // The first '=' ends the switch name, so "--password=a=b" is shown as
                    // "--password=********".
                    const size_t eq = part.find('=');
                    if (eq != std::string::npos)
                        shown = part.substr(0, eq + 1) + "********";
                    else
                        valueFollows = true;
                }
            } else if (valueFollows) {
                valueFollows = false;
                shown = "********";
            }
        }
        if (!text.empty()) text += ' ';
        text += vorm::platform::quoteCommandLineArgument(shown);
        first = false;
    }
    return text;
}

std::string UserAgent(const std::string& productVersion) { return UserAgentBase + productVersion; }

std::string LocaleNameFromPosix(const std::string& posixLocale) {
    std::string locale = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    if (locale.empty()) return {};
    // The portable locale (also "C.UTF-8") speaks untranslated US English.
    if (locale == "C" || locale == "POSIX") return "en-US";
    for (char c : locale)
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_' && c != '-') return {};
    for (char& c : locale)
        if (c == '_') c = '-';
    return locale;
}

int GetUserDefaultLocaleName(std::string& name) {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        const std::string locale = LocaleNameFromPosix(value);
        // The first variable with a value decides: LC_ALL=123 gives EINVAL even when LANG is
        // de_DE.
        if (locale.empty()) return EINVAL;
        name = locale;
        return 0;
    }
    return ENOENT;
}
