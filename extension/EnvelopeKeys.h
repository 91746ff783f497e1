#pragma once
// The key values of a chunk envelope, made once per process.
#include "outside/Valdex/COtxValue.h"

namespace vormextension {

struct EnvelopeKeys {
    COtxValue id;
    COtxValue part;
    COtxValue totalParts;
    COtxValue data;

    static const EnvelopeKeys& get();
};

}  // namespace vormextension
