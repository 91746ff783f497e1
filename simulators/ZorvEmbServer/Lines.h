#pragma once
// The server's side of the line protocol: requests "SIMU,<code>[,<hCLL>][,<payload>]" that end with
// a line feed, read from a client's bytes one line at a time. Codes 0x4300 to 0x43FF are link
// commands and carry the link handle; the payload is pairs of hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "simulators/ZorvEmbServer/Scenario.h"

namespace zorvemb {

// Payload lengths are 16-bit counts.
inline constexpr std::size_t MaxPayloadBytes = 65535;
// The longest line taken: a payload of MaxPayloadBytes in hexadecimal behind the code and the
// link handle, with room to spare. Longer lines are dropped.
inline constexpr std::size_t MaxLineBytes = 2 * MaxPayloadBytes + 1024;

// Cuts a client's byte stream into lines. Holds at most one unfinished line of MaxLineBytes; the
// rest of a longer one is dropped as it comes, up to its line feed.
class LineReader {
public:
    enum class Got { Nothing, Line, TooLong };
    void add(std::string_view bytes);
    // The next whole line without its line feed; TooLong once for a line over MaxLineBytes (its
    // text is gone); Nothing until more bytes come.
    Got next(std::string& line);

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool skipping_ = false;  // inside a line over the cap
};

struct Request {
    uint32_t code = 0;
    bool onLink = false;  // a link command: hCLL is given
    uint32_t hCLL = 0;
    Bytes payload;
};

// The request of a line, or nothing with the reason in error.
std::optional<Request> parseRequest(std::string_view line, std::string& error);

// A line as the log may show it: printable ASCII, at most 80 characters.
std::string shownLine(std::string_view line);

}  // namespace zorvemb
