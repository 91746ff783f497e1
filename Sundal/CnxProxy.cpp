/*
 * Looks up the connection library's entry points by name, stores them as typed function pointers,
 * and builds the fixed link parameters. Load hands out a proxy only when the required pointers are
 * all set, so callers need to test just GetStatistics before calling it. The library handle sits
 * beside the pointers taken from it.
 */
#include "Sundal/CnxProxy.h"

namespace sundal {

namespace {
// The cast checks nothing: a name paired with the wrong field still compiles, and its call then
// goes through the wrong signature.
template <typename F>
bool bind(const vorm::platform::DynamicLibrary& library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(library.symbol(name));
    return entry != nullptr;
}
}  // namespace

std::unique_ptr<CnxProxy> CnxProxy::Load() {
    auto proxy = std::make_unique<CnxProxy>();
    proxy->library = vorm::platform::DynamicLibrary("Halvo.dll", reinterpret_cast<const void*>(&BridgeLinkParams));
    const auto& l = proxy->library;
    if (!l) return nullptr;
    auto& p = *proxy;
    // The chain stops at the first missing name, leaving later fields null.
    const bool all = bind(l, "CnxStatusToString", p.StatusToString) && bind(l, "CNX_Init", p.Init) &&
                     bind(l, "CNX_End", p.End) && bind(l, "CNX_EndClient", p.EndClient) &&
                     bind(l, "CNX_EnumDevice", p.EnumDevice) &&
                     bind(l, "CNX_EnumFilteredDevice2", p.EnumFilteredDevice2) &&
                     bind(l, "CNX_EnumFilteredDeviceByIds2", p.EnumFilteredDeviceByIds2) &&
                     bind(l, "CNX_FreeDeviceList", p.FreeDeviceList) && bind(l, "CNX_StopEnum", p.StopEnum) &&
                     bind(l, "CNX_AttachDevice", p.AttachDevice) && bind(l, "CNX_DetachDevice", p.DetachDevice) &&
                     bind(l, "CNX_SendData", p.SendData) && bind(l, "CNX_ReceiveData", p.ReceiveData) &&
                     bind(l, "CNX_GetLinkState", p.GetLinkState) &&
                     bind(l, "CNX_SetLogInformationMethod", p.SetLogInformationMethod) &&
                     bind(l, "CNX_SetLogWarningMethod", p.SetLogWarningMethod) &&
                     bind(l, "CNX_SetLogErrorMethod", p.SetLogErrorMethod) &&
                     bind(l, "CNX_SetLogCriticalMethod", p.SetLogCriticalMethod) &&
                     bind(l, "CNX_SetLogFrameInformationMethod", p.SetLogFrameInformationMethod) &&
                     bind(l, "CNX_GetDate", p.GetDate);
    if (!all) return nullptr;
    // The result is ignored on purpose: a missing entry leaves the pointer null without failing
    // the load.
    bind(l, "CNX_GetStatistics", p.GetStatistics);
    return proxy;
}

CnxLinkParams BridgeLinkParams() {
    CnxLinkParams params{};
    const char usb[] = "SND0:";
    // sizeof includes the terminator, so six bytes are copied.
    std::copy(usb, usb + sizeof usb, params.usbName);
    params.btFlagA = 1;
    params.btFlagB = 1;
    const char16_t bt[] = u"dwekPROBE";
    // 20 bytes / 2 gives 10 units: nine characters and the terminator.
    std::copy(bt, bt + sizeof bt / sizeof bt[0], params.btName);
    params.btValue = 2000;
    return params;
}

}  // namespace sundal
