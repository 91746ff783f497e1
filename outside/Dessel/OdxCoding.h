#pragma once
// Coded values of ODX parameters in message bytes: request bytes from coded constants and given
// values, values decoded from response bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/Dessel/OdxModel.h"
#include "outside/Valdex/COtxValue.h"

namespace Dessel {

using Bytes = std::vector<uint8_t>;

// The coded bytes of value for a parameter of that type: an Integer for numbers, a String for
// texts, a ByteField for byte fields. Throws std::runtime_error naming the problem.
Bytes encodeValue(const CodedType& type, const COtxValue& value);
// The CODED-VALUE or PHYSICAL-DEFAULT-VALUE text as the value encodeValue takes (numbers in
// decimal, byte fields in hex).
COtxValue valueFromText(const CodedType& type, const std::string& text);
// Writes bytes at position, growing message as needed.
void place(Bytes& message, std::size_t position, const Bytes& bytes);

// The parameter's bytes taken from message at its position; throws when the message is too short.
Bytes slice(const Bytes& message, std::size_t position, const CodedType& type);
// The value of coded bytes.
COtxValue decodeValue(const CodedType& type, const Bytes& bytes);

}  // namespace Dessel
