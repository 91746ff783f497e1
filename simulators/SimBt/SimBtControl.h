#pragma once
// The control interface of the simulated Bluetooth adapter, found by tests in the loaded adapter
// with dlopen(RTLD_NOLOAD) and dlsym.
#include <cstdint>

struct SimBtStats {
    int inquiries;      // IBtManager::Inquire calls
    int knownSearches;  // IBtManager::GetKnownDevices calls
    int connects;
    int lastTimeout;           // the timeout of the last search
    uint8_t lastLinkPart[24];  // the link parameters of the last connection
    int disconnectsReported;   // disconnect callbacks that have returned
};

extern "C" {
using SimBtDisconnectFn = void (*)(const uint8_t* address);  // drops the connection; reported on the adapter's thread
using SimBtSetNextStatusFn = void (*)(int status);           // status of the next transfer (9: disconnect fails)
using SimBtHoldReportsFn = void (*)(int hold);               // nonzero: disconnections wait unreported until released
using SimBtStatsFn = SimBtStats (*)();
}
