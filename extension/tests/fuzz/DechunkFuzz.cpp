// Chunk reassembly on its own: envelopes (one JSON text a line) joined by message id. Whatever
// arrives, the pending messages and bytes stay within their limits, a refused envelope drops
// only its own message, and a completed message is handed over once. A second joiner gets each
// envelope as the links read it, in place with its "data" set aside, and must agree throughout.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "extension/DechunkingSupport.h"
#include "extension/EnvelopeKeys.h"
#include "outside/Valdex/Valdex.h"

namespace {

class Joiner : public vormextension::DechunkingSupport {
public:
    static constexpr std::size_t MaxMessages = 4;
    static constexpr std::size_t MaxBytes = 4096;
    Joiner() : DechunkingSupport(MaxMessages, MaxBytes) {}
};

// What joining one line came to: refused (with the text), pending, or a message.
struct Outcome {
    bool refused = false;
    std::string error;
    bool complete = false;
    COtxValue message;

    bool operator==(const Outcome& o) const {
        return refused == o.refused && error == o.error && complete == o.complete && message == o.message;
    }
};

template <class Join>
Outcome outcomeOf(Join join) {
    Outcome o;
    try {
        o.complete = join(o.message);
    } catch (const std::exception& e) {
        o.refused = true;
        o.error = e.what();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    Joiner joiner, inPlace;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t before = joiner.pendingMessages();
        const Outcome copied = outcomeOf([&](COtxValue& message) {
            const COtxValue envelope = OTX::FromJSON(line);
            const COtxValue id = OTX::GetParameter(envelope, "id", OTX::IntegerType);
            return joiner.joinEnvelope(id, envelope, message);
        });
        if (copied.complete && joiner.pendingMessages() > before) std::abort();
        if (joiner.pendingMessages() > Joiner::MaxMessages || joiner.pendingBytes() > Joiner::MaxBytes) std::abort();

        std::string frame = line;
        const Outcome read = outcomeOf([&](COtxValue& message) {
            COtxValue envelope;
            OTX::SetAsideMember text{vormextension::EnvelopeKeys::dataKey};
            if (!OTX::FromJSONInPlace(frame.data(), frame.size(), envelope, &text))
                throw COtxException(OTX::ErrorJSON, envelope.String());
            const COtxValue id = OTX::GetParameter(envelope, "id", OTX::IntegerType);
            return inPlace.joinEnvelope(id, envelope, text, message);
        });
        if (!(read == copied)) std::abort();
        if (inPlace.pendingMessages() != joiner.pendingMessages() || inPlace.pendingBytes() != joiner.pendingBytes())
            std::abort();
    }
    return 0;
}
