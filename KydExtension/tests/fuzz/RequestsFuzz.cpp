// Requests from the page reach the extension's native methods: the first input byte picks a
// method, the rest is the JSON text of its parameters. Each method answers or throws, as the
// dispatcher expects; nothing crashes or hangs. Methods that start programs, show windows or need
// a VCI runtime are left out; the device steps run without a device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/LegacyTools.h"
#include "KydExtension/ModifyKydFenkExchangeFile.h"
#include "KydExtension/QRCodeImages.h"
#include "KydExtension/ReprogVersions.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/FuzzSandbox.h"

namespace {

using Methods = std::vector<std::pair<std::string, std::shared_ptr<vormextension::NativeMethodInterface>>>;

const Methods& methods() {
    static const Methods all{
        {"ModifyKydFenkExchangeFile", std::make_shared<kyd::ModifyKydFenkExchangeFile>()},
        {"GetNewestReprogVersion", std::make_shared<kyd::GetNewestReprogVersion>()},
        {"GetNewestReprogVersionDataName", std::make_shared<kyd::GetNewestReprogVersionDataName>()},
        {"GetFilesList", std::make_shared<kyd::GetFilesList>()},
        {"GetFile", std::make_shared<kyd::GetFile>()},
        {"IsLegacyToolInstalled", std::make_shared<kyd::IsLegacyToolInstalled>()},
        {"IsLegacyToolRunning", std::make_shared<kyd::IsLegacyToolRunning>()},
        {"HandleVustikDevice", std::make_shared<kyd::HandleVustikDevice>(nullptr, nullptr)},
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vormtest::fuzzSandbox();
    if (size < 1) return 0;
    const auto& [name, method] = methods()[data[0] % methods().size()];
    COtxValue parameters;
    if (!OTX::FromJSON(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str(), parameters)) return 0;
    try {
        method->NativeMethod(name, COtxInt(1, 2), parameters);
    } catch (...) {
        // Every kind of failure is answered by the dispatcher.
    }
    return 0;
}
