#pragma once
// Checks of what travels on an extension link: frame sizes and the pieces of chunk envelopes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outside/Valdex/COtxValue.h"
#include "platform/text/Utf8.h"

namespace vormtest {

using vorm::text::isValidUtf8;

// Frames of a byte stream ("4-byte little-endian length, payload", back to back). Throws when
// the stream ends inside a frame.
std::vector<std::string> splitFrames(std::string_view stream);
std::string frame(std::string_view payload);

// The JSON text of an envelope.
std::string envelopeText(long long id, long long part, long long totalParts, std::string_view data);

// A request message {"request", "id", "parameters"}.
COtxValue requestMessage(const std::string& name, const COtxValue& id, const COtxValue& parameters = COtxValue());

// Map value from pairs of key text and value.
COtxValue mapOf(std::initializer_list<std::pair<const char*, COtxValue>> entries);

}  // namespace vormtest
