// The module's bytes reach command mode's request: whatever they are, the request ends with the
// final response to its own id or with a "Response error: " text, and its request went out as
// envelope 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "VormRemoteRuntime/ExtensionRequest.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/Valdex.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto channel = std::make_shared<vormtest::MemoryChannel>(std::string(reinterpret_cast<const char*>(data), size));
    auto request = std::make_shared<RemoteRuntime::ExtensionRequest>();
    try {
        const COtxValue response = request->RequestAndResponse(channel, "GetVersions", COtxMap());
        check(response.Type() == OTX::MapType);
        check(OTX::GetParameter(response, "id", OTX::EmptyType) == COtxString("myId"));
    } catch (const std::runtime_error& e) {
        check(std::string(e.what()).rfind("Response error: ", 0) == 0);
    }
    const auto frames = vormtest::splitFrames(channel->output());
    check(frames.size() == 1);
    check(OTX::GetParameter(OTX::FromJSON(frames[0]), "id", OTX::IntegerType).Int() == 1);
    return 0;
}
