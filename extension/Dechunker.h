#pragma once
// Receiver side of chunk envelopes: joins the pieces of one message.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class Dechunker {
public:
    Dechunker() = default;

    // Adds one envelope. Parts must come in order 1, 2, ... with the same "totalParts"; a
    // violation throws std::runtime_error. A message announcing more than 2147483647 bytes
    // throws "Response too big, maximum allowed size = ...". The joined bytes never grow beyond
    // maxFootprint ("Partial messages too big, maximum = ... bytes"). Missing keys or wrong
    // types throw the value library's exception.
    // spare: a buffer left by an earlier message; the first part of a message of several takes
    // it instead of fresh memory when its room is no more than the message may need and the
    // limit allows. The last part puts the joined text's buffer back there, emptied.
    void addPart(const COtxValue& envelope, std::size_t maxFootprint = std::numeric_limits<std::size_t>::max(),
                 std::vector<char>* spare = nullptr);
    // The same for an envelope read in place without its "data" string, which is data[0, size)
    // in the frame, followed by a 0 byte; the text may be changed.
    void addPart(const COtxValue& envelope, char* data, std::size_t size,
                 std::size_t maxFootprint = std::numeric_limits<std::size_t>::max(),
                 std::vector<char>* spare = nullptr);
    // The same for a part numbered part of totalParts, the numbers read from its envelope.
    void addPart(int64_t part, int64_t totalParts, char* data, std::size_t size,
                 std::size_t maxFootprint = std::numeric_limits<std::size_t>::max(),
                 std::vector<char>* spare = nullptr);
    // The same for an envelope that announces the whole message in one part: its text, checked
    // to read as JSON (else the value library's exception with the parser's message), is copied
    // to text instead of being read into a value.
    void addWholeText(const COtxValue& envelope, const char* data, std::size_t size, std::string& text);
    void addWholeText(int64_t part, int64_t totalParts, const char* data, std::size_t size, std::string& text);
    bool isComplete() const { return complete_; }
    // A copy of the joined message; "Data is not complete" before the last part.
    COtxValue getResult() const;
    // Bytes held for the joined text.
    std::size_t footprint() const { return joined_.capacity(); }

private:
    // Refuses a part that does not come next.
    void check(int64_t part, int64_t totalParts) const;
    // The message of an envelope that announces a single part.
    void completeWith(COtxValue message);
    // A part of a message of several.
    void addPiece(int64_t part, int64_t totalParts, const char* data, std::size_t size, std::size_t maxFootprint,
                  std::vector<char>* spare);
    void append(const char* data, std::size_t size, std::size_t maxFootprint);
    void growTo(std::size_t capacity);

    bool complete_ = false;
    COtxValue result_;
    std::vector<char> joined_;  // grown to exact sizes, so its capacity is the footprint
    int64_t totalParts_ = 0;    // of the first part; 0 before it
    int64_t received_ = 0;
};

}  // namespace vormextension
