// A scenario file of the simulated Bluetooth adapter on arbitrary bytes: the adapter opens (or
// refuses the file, opening no manager) and its device lists stay within what it reports; no
// crash, no leak. Searches that wait the scenario's "inquiry_ms" are not made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/btmanager/IBtManager.h"
#include "testsupport/FuzzSandbox.h"

extern "C" IBtManager* OpenBtManager(BtEventCallback onDisconnect);
extern "C" void CloseBtManager(IBtManager* manager);

namespace {

void release(BtDeviceList* list) {
    if (!list) return;
    for (uint32_t i = 0; list->entries && i < list->count; ++i) {
        // Every entry is readable; a name of 128 characters has no terminator.
        volatile char16_t last = list->entries[i].name[std::size(list->entries[i].name) - 1];
        (void)last;
    }
    std::free(list->entries);
    std::free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string scenario = (vormtest::fuzzSandbox() / "simbt.scenario").string();
    std::ofstream(scenario, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    ::setenv("HALVO_BT_SIM_SCENARIO", scenario.c_str(), 1);
    IBtManager* manager = OpenBtManager([](const uint8_t*) {});
    if (!manager) return 0;  // the file was refused
    BtDeviceList* list = nullptr;
    if (manager->GetKnownDevices(nullptr, 1, &list) == 0) release(list);
    list = nullptr;
    if (manager->GetDeviceList(&list) == 0) release(list);
    CloseBtManager(manager);
    return 0;
}
