#include "extension/EnvelopeKeys.h"

namespace vormextension {

const EnvelopeKeys& EnvelopeKeys::get() {
    static const EnvelopeKeys keys{COtxString("id"), COtxString("part"), COtxString("totalParts"), COtxString("data")};
    return keys;
}

}  // namespace vormextension
