#pragma once
// A parsed registry-export text: keys with their values in file order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace vorm::registry {

class Document {
public:
    // Parses decoded text; source names it in BadFile texts ("<source>: line N: ...").
    static Document parse(const std::string& text, const std::string& source);

    bool hasKey(std::string_view key) const;
    const Value* find(std::string_view key, std::string_view name) const;
    std::vector<std::string> valueNames(std::string_view key) const;

private:
    struct Entry {
        std::string name;
        Value value;
    };
    struct Key {
        std::vector<Entry> values;
    };
    const Key* key(std::string_view name) const;

    std::map<std::string, Key> keys_;  // by folded key path
};

// The key path as compared: root alias spelled out, upper case, no trailing '\'.
std::string foldKey(std::string_view key);

}  // namespace vorm::registry
