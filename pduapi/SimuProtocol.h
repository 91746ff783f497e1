#pragma once
// The line protocol between the library and the local server program.
//
// Library to server, one line feed ending each line, lower-case hexadecimal:
//   "SIMU,%04x[,<payload>]\n"          a general command
//   "SIMU,%04x,%08x[,<payload>]\n"     a link command on hCLL
// Server to library, lines ending with a carriage return (a line feed after it is dropped):
//   "S,<code>,<payload>"               reply to a general command
//   "S,<code>,<hCLL>,<payload>"        reply to a link command (code 0x4300 to 0x43FF)
//   "S,4400,<payload>"                 system event
//   "S,4401,<hMod>,<payload>"          module event
//   "S,4402,<hCLL>,<payload>"          link event
//   "C..."                             the server ends the connection
// Numbers are at most 8 hexadecimal digits; a payload is pairs of hexadecimal digits of either
// case. A line that breaks these rules is dropped whole. Numbers inside payloads are
// little-endian.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvpdu {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t SystemEventCode = 0x4400;
constexpr uint32_t ModuleEventCode = 0x4401;
constexpr uint32_t LinkEventCode = 0x4402;

std::string generalRequest(uint16_t code, const Bytes& payload);
std::string linkRequest(uint16_t code, uint32_t hCLL, const Bytes& payload);

struct ServerLine {
    enum class Kind { Close, GeneralReply, LinkReply, SystemEvent, ModuleEvent, LinkEvent };
    Kind kind = Kind::Close;
    uint32_t code = 0;
    uint32_t handle = 0;  // hCLL or hMod
    Bytes payload;
};

// One line without its carriage return; nothing when it breaks the rules.
std::optional<ServerLine> parseServerLine(std::string_view line);

// The code (and, for a link reply, hCLL) of a reply line that parseServerLine refuses, read as far
// as they can be: numbers of any length of hexadecimal digits that fit in 32 bits. Nothing for
// an event line or when the code cannot be read.
std::optional<ServerLine> replyHeadOf(std::string_view line);

// One received line, without its end. A line longer than MaxLine is cut: only its start is kept.
struct ReceivedLine {
    std::string text;
    bool cut = false;
};

// Cuts received bytes into lines, also across reads.
class LineSplitter {
public:
    static constexpr std::size_t MaxLine = 64 * 1024;
    static constexpr std::size_t CutKept = 64;
    // Appends the bytes; the complete lines so far.
    std::vector<ReceivedLine> feed(std::string_view bytes);
    // True while a line has begun and not ended.
    bool holdsPartial() const { return !partial_.empty() || skippingLong_; }

private:
    std::string partial_;
    bool skippingLong_ = false;
};

// Payload building: numbers little-endian.
class PayloadWriter {
public:
    PayloadWriter& u8(uint8_t value);
    PayloadWriter& u16(uint16_t value);
    PayloadWriter& u32(uint32_t value);
    PayloadWriter& bytes(const uint8_t* data, std::size_t count);
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

private:
    Bytes data_;
};

// Payload reading: every read checks that the bytes are there; a failed read leaves ok() false and
// every later read fails too.
class PayloadReader {
public:
    explicit PayloadReader(const Bytes& data, std::size_t offset = 0) : data_(data), at_(offset) {}
    bool u8(uint8_t& value);
    bool u16(uint16_t& value);
    bool u32(uint32_t& value);
    // count bytes into out (resized).
    bool bytes(std::size_t count, Bytes& out);
    bool skip(std::size_t count);
    std::size_t left() const { return ok_ && at_ <= data_.size() ? data_.size() - at_ : 0; }
    bool ok() const { return ok_; }

private:
    bool need(std::size_t count);
    const Bytes& data_;
    std::size_t at_;
    bool ok_ = true;
};

}  // namespace zorvpdu
