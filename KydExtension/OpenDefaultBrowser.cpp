/*
 * Checks the URL's prefix, hands the URL to the platform's opener and answers with a code and a
 * message. The errno of a failed start is first mapped to a system code, which also picks the
 * sentence.
 */
#include "KydExtension/OpenDefaultBrowser.h"

#include <cerrno>

#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/KydNames.h"
#include "KydExtension/WindowsHelpers.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/DefaultBrowser.h"

namespace kyd {

namespace {

constexpr int Started = 33;  // any number above 32 is a started shell call

bool acceptedUrl(const std::string& url) {
    for (const char* prefix : UrlPrefixes) {
        if (url.find(prefix) == 0) return true;
    }
    return false;
}

// Every result stays below Started, so a failure cannot read as a started call.
int systemCode(int error) {
    switch (error) {
        case ENOENT:
            return 2;
        case EACCES:
            return 5;
        default:
            return 31;
    }
}

}  // namespace

COtxValue OpenDefaultBrowser::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "OpenDefaultBrowser::NativeMethod") << "";
    const std::string url = OTX::GetParameter(parameters, "URL", OTX::EmptyType).String();
    // Thrown, whereas a failed start below is returned as an ordinary answer.
    if (!acceptedUrl(url)) throw CodeMessageResult(-1, "Invalid URL");
    int error = 0;
    if (vorm::platform::openInDefaultBrowser(url, error)) return CodeMessageResult(Started, "");
    const int code = systemCode(error);
    VORM_LOG(Vorm::logERROR, "OpenDefaultBrowser::NativeMethod")
        << "cannot open " << Vorm::logValue(url) << ": code " << code;
    return CodeMessageResult(code, GetSystemErrorText(code));
}

}  // namespace kyd
