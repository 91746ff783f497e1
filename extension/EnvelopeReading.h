#pragma once
// Reading a chunk envelope in place. The usual one, an object of exactly "id", "part" and
// "totalParts" (integers) and "data" (a string), is read into its members without making a value;
// any other is read into a value, with its "data" string set aside.
#include <cstddef>
#include <cstdint>

#include "outside/Valdex/COtxValue.h"
#include "outside/Valdex/OtxJson.h"

namespace vormextension {

struct EnvelopeMembers {
    int64_t id = 0;
    int64_t part = 0;
    int64_t totalParts = 0;
    char* data = nullptr;  // the decoded "data" where it stands in the frame, size bytes and a 0 byte
    std::size_t size = 0;
};

enum class EnvelopeRead {
    Members,  // members hold the envelope
    Value,    // value holds it, without its "data" string, which data holds
    NotJson   // value holds the parser's message
};

// frame[0, length), followed by a 0 byte.
EnvelopeRead readEnvelope(char* frame, std::size_t length, EnvelopeMembers& members, COtxValue& value,
                          OTX::SetAsideMember& data);
// frame up to its first 0 byte.
EnvelopeRead readEnvelope(char* frame, EnvelopeMembers& members, COtxValue& value, OTX::SetAsideMember& data);

}  // namespace vormextension
