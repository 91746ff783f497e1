#pragma once
// DDP container bytes: a JSON header with file type and version, ended by "|", then per entry
// its name and type, each ended by "|", a big-endian 32-bit length and that many content bytes.
#include <cstdint>
#include <string>

namespace vormtools {

inline std::string ddpLength(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// What comes before an entry's content of length bytes.
inline std::string ddpEntryHead(const std::string& name, const std::string& type, std::uint32_t length) {
    return name + "|" + type + "|" + ddpLength(length);
}

inline std::string ddpEntry(const std::string& name, const std::string& type, const std::string& content) {
    return ddpEntryHead(name, type, static_cast<std::uint32_t>(content.size())) + content;
}

inline std::string ddpHeader(int version = 12, const std::string& filetype = "DDP") {
    return "{\"filetype\":\"" + filetype + "\",\"version\":" + std::to_string(version) + "}|";
}

}  // namespace vormtools
