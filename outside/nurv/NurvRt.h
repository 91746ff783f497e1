#pragma once
// The VCI runtime's C interface as the extension and our simulated runtime share it: records,
// status codes and the 12 exported functions.
//
// Records are little-endian with 32-bit words. Every address inside a record (list headers,
// version block) and the callback context are pointer-sized, so nothing is cut on 64-bit Linux.
// Entries are fixed-size byte blocks with the fields at the offsets below; texts are NUL-terminated
// inside their field (a reader must not trust the NUL).
//
// Two-call protocol for the functions with (size, buffer): call with *size 0 and a null buffer,
// the runtime writes the size it needs; then call with a buffer of that many bytes. A buffer
// smaller than needed answers NurvBufferTooSmall with the needed size in *size.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef std::uint32_t NurvStatus;
typedef std::uint32_t NurvHandle;

enum : NurvStatus {
    NurvOk = 0,
    NurvNotConstructed = 0x50000001,
    NurvInvalidHandle = 0x50000002,
    NurvInvalidArgument = 0x50000003,
    NurvBufferTooSmall = 0x50000004,
    NurvSystemError = 0x50000005,
    NurvAlreadyConnected = 0x50002002,
    NurvVciNotFound = 0x50002003,
    NurvInterfaceNotAvailable = 0x50002004,
};

// Header of every list: count entries of a fixed size at `entries`.
struct NurvList {
    std::uint32_t count;
    std::uint32_t reserved;
    const unsigned char* entries;
};

// Module entry (272 bytes): state, serial number, interface, type as 32-bit words at 0, 4, 8, 12.
inline constexpr std::size_t NurvModuleEntrySize = 272;
// PC application (264 bytes): name text at 0 (256 bytes), packed version at 256, packed date at 260.
inline constexpr std::size_t NurvPcAppEntrySize = 264;
// VCI application (4380 bytes): name text at 4 (256 bytes), packed version at 260, packed date at 264.
inline constexpr std::size_t NurvVciAppEntrySize = 4380;
// Version entry (1024 bytes): name, version, branch and date (decimal text of a packed date),
// 256 bytes each.
inline constexpr std::size_t NurvVersionEntrySize = 1024;
inline constexpr std::size_t NurvTextFieldSize = 256;
// Module info: alias text at 1024 (up to the clients word), number of clients at 1300.
inline constexpr std::size_t NurvModuleInfoAliasOffset = 1024;
inline constexpr std::size_t NurvModuleInfoClientsOffset = 1300;
inline constexpr std::size_t NurvModuleInfoSize = 1304;

// Version block: the PC list and the VCI list.
struct NurvVersionBlock {
    const NurvList* pc;
    const NurvList* vci;
};

// One configuration item: identifier, then the value as NUL-terminated text.
inline constexpr std::uint32_t NurvConfigAliasName = 34;
struct NurvConfigItem {
    std::uint32_t id;
    char value[1];
};
struct NurvConfigItemList {
    std::uint32_t count;
    std::uint32_t reserved;
    const NurvConfigItem* first;
};

inline constexpr std::uint32_t NurvEventTriggerSwitch = 4;
// Called on the runtime's own thread: (runtime value, event type, sub-type, context).
typedef void (*NurvEventCallback)(std::uint32_t, std::uint32_t, std::uint32_t, void*);

NurvStatus NurvRtConstruct(unsigned char* scratch);
NurvStatus NurvRtDestruct();
NurvStatus NurvRtConnect(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle);
NurvStatus NurvRtConnect_2(std::uint32_t serial, std::uint32_t interfaceId, NurvHandle* handle, char* options);
NurvStatus NurvRtDisconnect(NurvHandle handle);
NurvStatus NurvRtGetVersionInformation_2(NurvHandle handle, std::uint32_t serial, std::uint32_t* size,
                                         unsigned char* buffer);
NurvStatus NurvRtGetAppsPC(std::uint32_t* size, unsigned char* buffer);
NurvStatus NurvRtGetAppsVCI(NurvHandle handle, std::uint32_t serial, std::uint32_t kind, std::uint32_t* size,
                            unsigned char* buffer);
NurvStatus NurvRtGetModuleIds(std::uint32_t* size, unsigned char* buffer);
NurvStatus NurvRtSetEventCallback(NurvHandle handle, std::uint32_t eventType, NurvEventCallback callback,
                                  void* context);
NurvStatus NurvRtGetModuleInfo_4(std::uint32_t serial, std::uint32_t* size, unsigned char* buffer);
NurvStatus NurvRtSetConfigItems(NurvHandle handle, const NurvConfigItemList* items);

}  // extern "C"
