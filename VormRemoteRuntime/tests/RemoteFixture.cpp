#include "VormRemoteRuntime/tests/RemoteFixture.h"

#include <map>

#include "extension/Dechunker.h"
#include "extension/tests/WireCheck.h"
#include "platform/Valdex/OtxJson.h"
#include "platform/Valdex/Valdex.h"
#include "util/FrameFormat.h"

namespace vormtest {

void RemoteRuntimeTest::SetUp() {
    VORM_REQUIRE_PRIVATE_NETWORK();
    static const bool added = [] {
        for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) addLoopbackAddress(a);
        return true;
    }();
    (void)added;
}

std::unique_ptr<ProgramProcess> RemoteRuntimeTest::start(const std::vector<std::string>& arguments) {
    const std::string temp = temp_.path().string();
    return std::make_unique<ProgramProcess>(VORM_REMOTE_RUNTIME_PROGRAM, arguments,
                                            std::map<std::string, std::string>{{"TEMP", temp}, {"TMP", temp}, {"TMPDIR", temp}});
}

int RemoteRuntimeTest::run(const std::vector<std::string>& arguments, std::string& console) {
    auto process = start(arguments);
    process->closeInput();
    const int code = process->waitForExit();
    process->errorContains("\x01", std::chrono::seconds(5));  // until the error stream has ended
    console = process->error();
    return code;
}

std::unique_ptr<SimulatedModule> RemoteRuntimeTest::module(const std::string& address, const std::string& key,
                                                           const std::string& more) {
    return std::make_unique<SimulatedModule>(temp_.path(),
                                             "address " + address + "\nkey " + key + "\nperiod 200\n" + more);
}

std::filesystem::path RemoteRuntimeTest::logFolder() const { return temp_.path() / "Harlund" / "VORM"; }

std::string RemoteRuntimeTest::logText() const { return readFile(logFolder() / "remoteruntime.log"); }

std::string requestFrames(long long envelopeId, const std::string& name, const COtxValue& id,
                          const COtxValue& parameters) {
    const std::string text = requestMessage(name, id, parameters).ToJSON().String();
    return frame(envelopeText(envelopeId, 1, 1, text));
}

std::vector<COtxValue> messagesOf(const std::string& stream) {
    std::vector<COtxValue> messages;
    std::map<long long, vormextension::Dechunker> pending;
    // Only the frames that have come whole.
    std::size_t whole = 0;
    while (stream.size() - whole >= VormUtil::FrameHeaderSize) {
        const uint32_t n = VormUtil::decodeFrameLength(reinterpret_cast<const uint8_t*>(stream.data() + whole));
        if (stream.size() - whole - VormUtil::FrameHeaderSize < n) break;
        whole += VormUtil::FrameHeaderSize + n;
    }
    for (const std::string& payload : splitFrames(std::string_view(stream).substr(0, whole))) {
        const COtxValue envelope = OTX::FromJSON(payload);
        const long long id = OTX::GetParameter(envelope, "id", OTX::IntegerType).Int();
        auto& dechunker = pending[id];
        dechunker.addPart(envelope);
        if (dechunker.isComplete()) {
            messages.push_back(dechunker.getResult());
            pending.erase(id);
        }
    }
    return messages;
}

}  // namespace vormtest
