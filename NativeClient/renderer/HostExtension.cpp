/*
 * Turns one JSON request text into a call, and its result or exception into one JSON response.
 * Request parses the message, picks the handler by the request's name and sends the answer through
 * Response before it returns. Exit and Retry only pass a message of that name to the browser
 * process, while the version list is fixed at construction.
 */
#include "NativeClient/renderer/HostExtension.h"

#include <stdexcept>

#include "outside/Skarn/CLog.h"
#include "platform/process/DefaultBrowser.h"

void Versions::add(const std::string& name, const std::string& number, const std::string& date) {
    entries_.push_back(COtxMap{{COtxString("name"), COtxString(name)},
                               {COtxString("number"), COtxString(number)},
                               {COtxString("date"), COtxString(date)}});
}

COtxValue Versions::toValue() const { return COtxList(entries_); }

HostExtension::HostExtension(const COtxValue& versions)
    : JSExtension("VormHost", "Host application extension", "V1"), versions_(versions) {}

COtxValue HostExtension::CreateResponse(bool success, const COtxValue& id, const COtxValue& request,
                                        const COtxValue& value) {
    return COtxMap{{COtxString("id"), id},
                   {COtxString("response"), request},
                   {COtxString("type"), COtxString(success ? "Success" : "Fail")},
                   {COtxString("value"), value}};
}

bool HostExtension::Request(std::string text) {
    VORM_LOG_OBJ(Vorm::logTRACE, "HostExtension::Request") << Name();
    // Placeholders for an answer made before the message could be read: when parsing throws, the
    // page gets "Unknown" as id and as response, with type "Fail".
    COtxValue id = COtxString("Unknown");
    COtxValue request = COtxString("Unknown");
    try {
        const COtxValue message = OTX::FromJSON(text);
        id = OTX::GetParameter(message, "id", 0);
        request = OTX::GetParameter(message, "request", 0);
        VORM_LOG_OBJ(Vorm::logTRACE, "HostExtension::Request") << request.ToString().String();
        const COtxValue parameters = OTX::GetParameter(message, "parameters", 0);
        const std::string& name = request.String();
        COtxValue value;
        if (name == "Exit")
            value = Exit();
        else if (name == "Retry")
            value = Retry();
        else if (name == "GetVersions")
            value = versions_;
        else if (name == "OpenDefaultBrowser")
            value = OpenDefaultBrowser(parameters);
        else
            throw std::runtime_error("Unknown request: " + name);
        Response(CreateResponse(true, id, request, value).ToJSON().String());
    } catch (const std::exception& e) {
        Response(CreateResponse(false, id, request, COtxString(e.what())).ToJSON().String());
    }
    // True for a failed request too: it was taken and answered, and the failure is told by the
    // response's type.
    return true;
}

COtxValue HostExtension::sendToBrowser(const char* name) {
    // Works only while a page's script is calling, since the current context names the browser
    // whose main frame carries the message. Without one it throws, which Request turns into a
    // "Fail" response.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (!frame) throw std::runtime_error("request failed");
    frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create(name));
    // The empty map says only that the message was handed over; nothing here waits for the browser
    // process to act on it.
    return COtxMap();
}

COtxValue HostExtension::Exit() { return sendToBrowser("Exit"); }
COtxValue HostExtension::Retry() { return sendToBrowser("Retry"); }

// The address goes to the desktop's default handler as one argument; never through a shell.
COtxValue HostExtension::OpenDefaultBrowser(const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "HostExtension::OpenDefaultBrowser");
    const std::string url = OTX::GetParameter(parameters, "URL", 0).ToString().String();
    for (const char* scheme : {"http://", "https://"}) {
        if (url.rfind(scheme, 0) != 0) continue;
        if (std::string whyNot; !vorm::platform::openInDefaultBrowser(url, &whyNot))
            throw std::runtime_error("Open default browser request failed: " + whyNot);
        return COtxString("Open default browser requested successfully");
    }
    throw std::runtime_error("Invalid URL");
}
