#pragma once
// Registry-export text for the tests' registry files.
#include <cstdio>
#include <string>
#include <vector>

namespace nctest {

// A multi-string value's data: hex(7): with the texts in UTF-16LE, each ended, then one more end.
inline std::string registryMultiString(const std::vector<std::string>& texts) {
    std::string hex = "hex(7):";
    char byte[8];
    auto add = [&](unsigned char c) {
        std::snprintf(byte, sizeof byte, "%02x,00,", c);
        hex += byte;
    };
    for (const auto& text : texts) {
        for (unsigned char c : text) add(c);
        add(0);
    }
    add(0);
    hex.pop_back();
    return hex;
}

}  // namespace nctest
