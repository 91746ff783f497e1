#pragma once
// Key of a DDP entry: its name and type, ordered and compared by the text name + ":" + type.
#include <string>

namespace Vorm::DDP {

struct DDPEntryKey {
    std::string name;
    std::string type;

    // name + ":" + type
    std::string Text() const;
};

// Byte-wise comparison of the keys' texts; keys with equal texts are the same key.
int compare(const DDPEntryKey& a, const DDPEntryKey& b);
bool operator<(const DDPEntryKey& a, const DDPEntryKey& b);
bool operator==(const DDPEntryKey& a, const DDPEntryKey& b);

}  // namespace Vorm::DDP
