#pragma once
// The key values of a chunk envelope, made once per process.
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

struct EnvelopeKeys {
    // The key of the message text.
    static constexpr const char* dataKey = "data";

    COtxValue id;
    COtxValue part;
    COtxValue totalParts;
    COtxValue data;

    static const EnvelopeKeys& get();
};

}  // namespace vormextension
