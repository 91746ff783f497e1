#pragma once
// The members of a DDP header that the reader checks.
#include <cstdint>
#include <string>

namespace Vorm::DDP {

struct DDPHeader {
    std::string filetype;
    std::int64_t version = 0;
};

// Parses the header text as a JSON object and takes "filetype" (string) and "version"
// (integer) through the value library; throws std::runtime_error "Invalid DDP header" on any failure.
DDPHeader parseDDPHeader(const std::string& text);

}  // namespace Vorm::DDP
