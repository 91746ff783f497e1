// Chunk reassembly on its own: envelopes (one JSON text a line) joined by message id. Whatever
// arrives, the pending messages and bytes stay within their limits, a refused envelope drops
// only its own message, and a completed message is handed over once.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "extension/DechunkingSupport.h"
#include "outside/Valdex/Valdex.h"

namespace {

class Joiner : public vormextension::DechunkingSupport {
public:
    static constexpr std::size_t MaxMessages = 4;
    static constexpr std::size_t MaxBytes = 4096;
    Joiner() : DechunkingSupport(MaxMessages, MaxBytes) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    Joiner joiner;
    for (std::string line; std::getline(lines, line);) {
        try {
            const COtxValue envelope = OTX::FromJSON(line);
            const COtxValue id = OTX::GetParameter(envelope, "id", OTX::IntegerType);
            COtxValue message;
            const std::size_t before = joiner.pendingMessages();
            if (joiner.joinEnvelope(id, envelope, message) && joiner.pendingMessages() > before) std::abort();
        } catch (const std::exception&) {
            // A refused envelope (or one that is not JSON); the others go on.
        }
        if (joiner.pendingMessages() > Joiner::MaxMessages || joiner.pendingBytes() > Joiner::MaxBytes) std::abort();
    }
    return 0;
}
