#pragma once
// The connection module as the Java bridge reaches it: "Halvo.dll" (libHalvo.so) loaded by name
// and its CNX functions bound; CNX_GetStatistics may be missing. One proxy per process, between a
// successful CNX_Init and CNX_End.
#include <memory>

#include "Halvo/cnx.h"
#include "platform/dynlib/DynamicLibrary.h"

namespace sundal {

struct CnxProxy {
    // nullptr when the library cannot be loaded or lacks a required function.
    static std::unique_ptr<CnxProxy> Load();

    vorm::platform::DynamicLibrary library;
    decltype(&::CnxStatusToString) StatusToString = nullptr;
    decltype(&::CNX_Init) Init = nullptr;
    decltype(&::CNX_End) End = nullptr;
    decltype(&::CNX_EndClient) EndClient = nullptr;
    decltype(&::CNX_EnumDevice) EnumDevice = nullptr;
    decltype(&::CNX_EnumFilteredDevice2) EnumFilteredDevice2 = nullptr;
    decltype(&::CNX_EnumFilteredDeviceByIds2) EnumFilteredDeviceByIds2 = nullptr;
    decltype(&::CNX_FreeDeviceList) FreeDeviceList = nullptr;
    decltype(&::CNX_StopEnum) StopEnum = nullptr;
    decltype(&::CNX_AttachDevice) AttachDevice = nullptr;
    decltype(&::CNX_DetachDevice) DetachDevice = nullptr;
    decltype(&::CNX_SendData) SendData = nullptr;
    decltype(&::CNX_ReceiveData) ReceiveData = nullptr;
    decltype(&::CNX_GetLinkState) GetLinkState = nullptr;
    decltype(&::CNX_SetLogInformationMethod) SetLogInformationMethod = nullptr;
    decltype(&::CNX_SetLogWarningMethod) SetLogWarningMethod = nullptr;
    decltype(&::CNX_SetLogErrorMethod) SetLogErrorMethod = nullptr;
    decltype(&::CNX_SetLogCriticalMethod) SetLogCriticalMethod = nullptr;
    decltype(&::CNX_SetLogFrameInformationMethod) SetLogFrameInformationMethod = nullptr;
    decltype(&::CNX_GetDate) GetDate = nullptr;
    decltype(&::CNX_GetStatistics) GetStatistics = nullptr;  // optional
};

// The link parameters of every CNX_Init and attach: "SND0:", 1, 1, "dwekPROBE", 2000.
CnxLinkParams BridgeLinkParams();

}  // namespace sundal
