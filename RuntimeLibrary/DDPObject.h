#pragma once
// An object read from a DDP container: a JSON header ended by "|", then entries of name, "|",
// type, "|", a 4-byte big-endian length and that many bytes, up to the end of the data.
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RuntimeLibrary/DDPEntryKey.h"
#include "RuntimeLibrary/InputSink.h"

namespace Vorm::DDP {

using DDPEntries = std::map<DDPEntryKey, std::shared_ptr<InputSink>>;

class DDPObject {
public:
    // Longest header, and longest entry name or type, that the reader takes.
    static constexpr std::size_t MaxHeaderLength = 64 * 1024;
    static constexpr std::size_t MaxTokenLength = 4096;

    explicit DDPObject(std::int32_t expectedVersion);

    // Replaces the entries by those of the container; throws std::runtime_error when the
    // container is refused. Entries read before a failure stay.
    void Read(std::istream& stream);

    // A copy of the entry map; the streams are shared.
    DDPEntries GetEntries() const;

    // The keys read more than once (as their text) with the number of each of their entries,
    // counted from 1 in the order of the container.
    std::map<std::string, std::vector<std::size_t>> Repeated() const;

private:
    std::int32_t m_expectedVersion;
    DDPEntries m_entries;
    std::map<std::string, std::vector<std::size_t>> m_numbers;  // of every key read
};

// Reads the container into the object; returns the stream.
std::istream& operator>>(std::istream& stream, DDPObject& object);

}  // namespace Vorm::DDP
