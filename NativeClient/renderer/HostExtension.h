#pragma once
// The page object "VormHost", answered inside the render process: "Exit", "Retry",
// "GetVersions" and "OpenDefaultBrowser", each with one "Success" or "Fail" response that
// reaches the page before its Request returns.
#include "NativeClient/renderer/JSExtension.h"
#include "outside/Valdex/Valdex.h"

class Versions {
public:
    Versions() = default;
    virtual ~Versions() = default;
    void add(const std::string& name, const std::string& number, const std::string& date);
    COtxValue toValue() const;

private:
    OTX::ValueList entries_;
};

class HostExtension : public JSExtension {
public:
    explicit HostExtension(const COtxValue& versions);

    void Initialise(const std::string&) override {}
    bool Request(std::string text) override;

    COtxValue Exit();
    COtxValue Retry();
    static COtxValue OpenDefaultBrowser(const COtxValue& parameters);
    static COtxValue CreateResponse(bool success, const COtxValue& id, const COtxValue& request,
                                    const COtxValue& value);

private:
    COtxValue sendToBrowser(const char* name);
    const COtxValue versions_;
};
