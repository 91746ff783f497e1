/*
 * Wraps the VCI runtime library in a class that reports failures as exceptions and results as OTX
 * values. An NurvAPI object constructs the library when it is created and destructs it at its end;
 * in between, connect or connectAsMaster stores the handle and serial number that the
 * connection-bound calls pass on. Queries share one path: fetch obtains the raw bytes, a Read
 * function turns them into records, and a list or map is built from these. FindModule later picks
 * one entry out of the map that getModules returns.
 */
#include "KydExtension/NurvAPI.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "KydExtension/LogSafe.h"
#include "KydExtension/NurvRecords.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace kyd {

namespace {

const std::map<std::int32_t, const char*> NurvErrorMessages{
    {0x50000001, "The Nurv DLL was not constructed prior to making this call"},
    {0x50000002, "hVCI is not a valid handle"},
    {0x50000003, "Invalid argument"},
    {0x50000004, "The buffer supplied with this call was not large enough"},
    {0x50000005, "A non-fatal general system error has occurred"},
    {0x50000006, "An internal exception has occurred in the Runtime DLL"},
    {0x50000007, "This API is not available, e.g. called from the Linux shared library"},
    {0x50002002, "The VCI is already connected on the same interface"},
    {0x50002003, "The VCI cannot be located in the list of detected VCIs"},
    {0x50002004, "The requested interface is not available on the selected VCI"},
    {0x50002005, "The VCI is currently in use and cannot be connected to"},
    {0x50002006, "There is no connection to the VCI and hVCI is not set to NURV_RT_VCI_HANDLE_UNDEF"},
    {0x50002008, "USB configuration is in progress"},
    {0x5000200E, "A PC to VCI transportation error has occurred"},
    {0x5000E005, "There was an error starting/stopping the embedded application"},
    {0x5000F001,
     "If the WIFI connection was a P2P connection, a general error occurred during the Wireless connection process"},
    {0x5000F004, "The P2P WIFI connection is currently being used"},
    {0x5000F005, "The VCI is configured for P2P_AP operation and has not been paired with the PC"},
};

// The operation must be a string literal, since it is joined to the prefix at compile time.
#define NURV_LOG(level, operation) VORM_LOG(level, "NurvAPI::" operation)

// Far above any list of modules, programs or versions the runtime keeps.
constexpr std::uint32_t MaxRecordBytes = 16u << 20;

// The two-call protocol: the size query, then the filled buffer; only the second status counts.
template <typename Call>
std::vector<unsigned char> fetch(Call call) {
    // Call is run twice with the same size variable, so it must accept a null buffer the first
    // time. The status of that first call is dropped because a size query may well report the
    // buffer as too small.
    std::uint32_t size = 0;
    call(&size, nullptr);
    // Checked before the allocation, so that a wild size ends in an error and not in a huge
    // buffer. The limit is 16777216 bytes; exactly that many are still accepted.
    if (size > MaxRecordBytes)
        throw std::runtime_error("The VCI runtime announced an answer of " + std::to_string(size) +
                                 " bytes, more than " + std::to_string(MaxRecordBytes));
    std::vector<unsigned char> buffer(size);
    // With an announced size of 0 the second call still runs, with a null pointer, so that its
    // status can report a real error.
    NurvAPI::checkError(call(&size, buffer.empty() ? nullptr : buffer.data()));
    // The second call may deliver less than announced: with 100 announced and 80 filled, the 20
    // unused zero bytes are cut off, so the Read functions do not take them for records.
    if (size < buffer.size()) buffer.resize(size);
    return buffer;
}

COtxValue appList(const std::vector<NurvApp>& apps) {
    OTX::ValueList list;
    for (const auto& app : apps)
        list.push_back(COtxMap({{COtxString("name"), COtxString(app.name)},
                                {COtxString("date"), COtxString(FormatDate(app.date))},
                                {COtxString("version"), COtxString(FormatVersion(app.version))}}));
    return COtxList(list);
}

COtxValue versionList(const std::vector<NurvVersion>& versions, const std::string& product) {
    OTX::ValueList list;
    for (const auto& v : versions) {
        // An empty product keeps all versions. Otherwise the name must match exactly, and a
        // product that is not installed gives an empty list, not an error.
        if (!product.empty() && v.name != product) continue;
        list.push_back(COtxMap({{COtxString("name"), COtxString(v.name)},
                                {COtxString("date"), COtxString(FormatDateText(v.date))},
                                {COtxString("version"), COtxString(v.version)},
                                {COtxString("branch"), COtxString(v.branch)}}));
    }
    return COtxList(list);
}

}  // namespace

std::string NurvErrorText(NurvStatus status) {
    // The table is keyed by signed 32-bit numbers, so the status is converted to the same type
    // before the search. Codes without an entry share one text that does not show the number.
    const auto text = NurvErrorMessages.find(static_cast<std::int32_t>(status));
    return text == NurvErrorMessages.end() ? "Unknown NURV Error" : text->second;
}

void NurvAPI::checkError(NurvStatus status) {
    // Zero is the only success value; the exception carries the table text alone, without the name
    // of the failed call.
    if (status != 0) throw std::runtime_error(NurvErrorText(status));
}

NurvAPI::NurvAPI(std::shared_ptr<NurvDLLInterface> library) : library_(std::move(library)) {
    NURV_LOG(Vorm::logTRACE, "NurvAPI");
    if (!library_) throw std::runtime_error("NURV DLL Interface invalid.");
    // If this throws, the object never comes into being and its destructor does not run, so
    // Destruct is called only after a Construct that succeeded.
    checkError(library_->Construct());
}

NurvAPI::~NurvAPI() {
    NURV_LOG(Vorm::logTRACE, "~NurvAPI");
    library_->Destruct();
}

void NurvAPI::connect(const std::string& serial, std::uint32_t interfaceId) {
    const std::uint32_t number = ParseSerial(serial);
    NurvHandle handle = 0;
    // The handle goes into a local first. When the call fails, serial_ and handle_ keep their
    // former values and never mix an old connection with a new one.
    checkError(library_->Connect(number, interfaceId, &handle));
    serial_ = number;
    handle_ = handle;
}

void NurvAPI::connectAsMaster(const std::string& serial, std::uint32_t interfaceId) {
    const std::uint32_t number = ParseSerial(serial);
    // The zero-filled buffer ends the option text and leaves the rest of the 256 bytes defined. It
    // has to live until Connect_2 returns.
    std::vector<char> options(256, '\0');
    std::strcpy(options.data(), "Owner=Master");
    NurvHandle handle = 0;
    checkError(library_->Connect_2(number, interfaceId, &handle, options.data()));
    serial_ = number;
    handle_ = handle;
}

void NurvAPI::disconnect() {
    // When this fails, serial_ and handle_ stay set, so the object still counts as connected and
    // the call can be repeated.
    checkError(library_->Disconnect(handle_));
    serial_ = 0;
    handle_ = 0;
}

COtxValue NurvAPI::getAppsVCI() {
    const auto buffer = fetch([&](std::uint32_t* size, unsigned char* data) {
        // Depends on handle_ and serial_, so a successful connect has to come first; after
        // disconnect both are 0.
        return library_->GetAppsVCI(handle_, serial_, 3, size, data);
    });
    return appList(ReadVciApps(buffer.data(), buffer.size()));
}

COtxValue NurvAPI::getAppsPC() {
    const auto buffer =
        fetch([&](std::uint32_t* size, unsigned char* data) { return library_->GetAppsPC(size, data); });
    return appList(ReadPcApps(buffer.data(), buffer.size()));
}

COtxValue NurvAPI::getVersionInfo(const std::string& product) {
    const auto buffer = fetch([&](std::uint32_t* size, unsigned char* data) {
        return library_->GetVersionInformation_2(handle_, serial_, size, data);
    });
    // One block holds the lists of both sides. The counts logged below are taken before the
    // product filter, so they can be larger than the lists returned.
    const NurvVersionLists lists = ReadVersionBlock(buffer.data(), buffer.size());
    NURV_LOG(Vorm::logTRACE, "getVersionInfo") << "Number of installed client (PC) programs: " << lists.pc.size();
    COtxValue pc = versionList(lists.pc, product);
    NURV_LOG(Vorm::logTRACE, "getVersionInfo") << "Number of installed server (VCI) programs: " << lists.vci.size();
    COtxValue vci = versionList(lists.vci, product);
    // Callers tell the lists apart by position alone: PC first, VCI second. Both are present even
    // when empty.
    return COtxList(OTX::ValueList{pc, vci});
}

COtxValue NurvAPI::getModules() {
    const auto buffer =
        fetch([&](std::uint32_t* size, unsigned char* data) { return library_->GetModuleIds(size, data); });
    const auto modules = ReadModuleIds(buffer.data(), buffer.size());
    NURV_LOG(Vorm::logTRACE, "getModules") << "Number of vcis detected:  " << modules.size();
    OTX::ValueMap map;
    // The key is the serial number in decimal text without leading zeros. Should a serial number
    // occur twice, the later entry replaces the earlier one.
    for (const auto& m : modules)
        map[COtxString(std::to_string(m.serial))] = COtxMap({{COtxString("interface"), COtxInt(m.interfaceId, 2)},
                                                             {COtxString("type"), COtxInt(m.type, 2)},
                                                             {COtxString("state"), COtxInt(m.state, 2)}});
    return COtxMap(map);
}

void NurvAPI::setEventCallback(std::uint32_t eventType, NurvEventCallback callback, void* context) {
    // Registered on the current handle, so it belongs after connect. The context pointer is passed
    // on as it is; nothing here keeps its object alive.
    checkError(library_->SetEventCallback(handle_, eventType, callback, context));
}

COtxValue NurvAPI::getVCIAliasName(const std::string& serial) {
    const std::uint32_t number = ParseSerial(serial);
    // Asks by serial number and does not use handle_, so the alias can be requested without this
    // object being connected.
    const auto buffer =
        fetch([&](std::uint32_t* size, unsigned char* data) { return library_->GetModuleInfo_4(number, size, data); });
    const NurvModuleDetails details = ReadModuleInfo(buffer.data(), buffer.size());
    NURV_LOG(Vorm::logTRACE, "getVCIAliasName")
        << "Numclients : " << details.clients << " Alias of the detected VCI:  " << LogSafe(details.alias);
    return COtxString(details.alias);
}

bool NurvAPI::setConfigItems(const std::string& serial, const std::string& alias) {
    // The result is not used: the call only rejects a malformed serial. The items go to handle_,
    // so the object must already be connected to the VCI meant.
    ParseSerial(serial);
    std::vector<unsigned char> storage(4096, 0);
    constexpr std::size_t ItemOffset = sizeof(NurvConfigItemList);
    // What remains of the 4096 bytes after the list head, the 4-byte id and one byte held back.
    // The storage is zeroed, so that byte ends even the longest alias with a zero.
    const std::size_t room = storage.size() - ItemOffset - sizeof(std::uint32_t) - 1;
    if (alias.size() > room) throw std::runtime_error("Invalid argument");
    auto* item = reinterpret_cast<NurvConfigItem*>(storage.data() + ItemOffset);
    item->id = NurvConfigAliasName;
    // Copied without a terminator, which the zeroed storage provides. An empty alias copies
    // nothing and so sends an empty text.
    std::memcpy(storage.data() + ItemOffset + offsetof(NurvConfigItem, value), alias.data(), alias.size());
    auto* list = reinterpret_cast<NurvConfigItemList*>(storage.data());
    list->count = 1;
    // Points into the same storage, directly behind the list head; storage must therefore neither
    // move nor be freed before SetConfigItems returns.
    list->first = item;
    checkError(library_->SetConfigItems(handle_, list));
    return true;
}

ModuleState FindModule(const COtxValue& modules, const std::string& serial) {
    const auto& map = modules.Map();
    // Compares text, not numbers, with the keys made by getModules: module 123 is found as "123"
    // but not as "0123".
    const auto module = map.find(COtxString(serial));
    if (module == map.end()) throw std::runtime_error("VCI: " + serial + " not found");
    ModuleState state;
    // The entry names and integer types must match what getModules stores; the "type" entry is not
    // carried over.
    state.interfaceId =
        static_cast<std::uint32_t>(OTX::GetParameter(module->second, "interface", OTX::IntegerType).Int());
    state.state = OTX::GetParameter(module->second, "state", OTX::IntegerType).Int();
    return state;
}

}  // namespace kyd
