/*
 * Builds the envelope's key values on first use and shares that one set.
 */
#include "extension/EnvelopeKeys.h"

namespace vormextension {

const EnvelopeKeys& EnvelopeKeys::get() {
    static const EnvelopeKeys keys{COtxString("id"), COtxString("part"), COtxString("totalParts"), COtxString(dataKey)};
    return keys;
}

}  // namespace vormextension
