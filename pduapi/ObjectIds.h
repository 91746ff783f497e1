#pragma once
// The object-ID name tables: per key an ordered list of (identifier, short name), so that trace
// lines can name protocols, bus types, pin types, resources, I/O controls, ComParams, module
// types (key 0x18021) and extra error codes (key 0x18022). Any other key uses the ComParam list.
// An identifier is stored once per list, the first name stays; PDU_ID_UNDEF is never stored.
// Safe for any number of threads.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorvpdu {

constexpr uint32_t ModuleTypeKey = 0x18021;
constexpr uint32_t ExtraErrorKey = 0x18022;

class ObjectIdTables {
public:
    // Appends the pair unless the list holds the identifier already; the name is cut to 99
    // characters.
    void add(uint32_t key, uint32_t id, const std::string& name);
    // "PDU_ID_UNDEF" for 0xFFFFFFFE; the stored name; empty when the list lacks the identifier.
    std::string nameOf(uint32_t key, uint32_t id) const;
    // 0xFFFFFFFE for "PDU_ID_UNDEF", a null name or a name the list lacks (exact comparison).
    uint32_t idOf(uint32_t key, const char* name) const;
    // The built-in entries of local-server mode.
    void fillBuiltIns();

private:
    using List = std::vector<std::pair<uint32_t, std::string>>;
    static uint32_t listKey(uint32_t key);

    mutable std::mutex lock_;
    std::map<uint32_t, List> lists_;
};

}  // namespace zorvpdu
