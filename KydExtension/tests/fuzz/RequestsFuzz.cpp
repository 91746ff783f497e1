// Requests from the page reach the extension's native methods: the first input byte picks a
// method, the rest is the JSON text of its parameters. Each method answers or throws, as the
// dispatcher expects; nothing crashes or hangs. The methods work on what the program has: the USB
// storage device steps run on the device thread and reach the real transfer manager, with a device
// whose volume is a folder of the sandbox; stored flashware (enciphered under the target's keys)
// is transferred and transcoded with libQuenda.so; the VCI methods load the simulated runtime that
// the sandbox's registry names. Every input starts from the same files: the cache, the volume and
// the runtime's state are laid anew. "GetVersions" and "GetSerialNumber" read no parameter.
#include <dlfcn.h>
#include <gcrypt.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KydExtension/ChangeWindowState.h"
#include "KydExtension/ExternalCache.h"
#include "KydExtension/GetVciVersion.h"
#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/LegacyTools.h"
#include "KydExtension/ModifyKydFenkExchangeFile.h"
#include "KydExtension/OpenDefaultBrowser.h"
#include "KydExtension/QRCodeImages.h"
#include "KydExtension/QuendaLibrary.h"
#include "KydExtension/ReprogVersions.h"
#include "KydExtension/TranscodeRUVEXFlashware.h"
#include "KydExtension/TransferManager.h"
#include "KydExtension/TriggerSwitch.h"
#include "KydExtension/VciAliasNameHandler.h"
#include "KydExtension/tests/FolderDevice.h"
#include "extension/CommandInterface.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/FuzzSandbox.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// Stored files above this size are deciphered through files, so that small inputs reach both ways.
constexpr std::uint64_t SizeSwitch = 65536;

const char* const RuntimeScenario =
    "module 1234 2 7 1 3 Bay0001\n"
    "module 555 1 7 3 0\n"
    "pc-app 0x02100375 0x340C0500 NURV Runtime\n"
    "vci-app 0x01020304 0x340C0500 Firmware\n"
    "pc-version NURV Product Version|2.16.3|main|873203968\n"
    "vci-version NURV Product Version|5.1|rel|873203968\n";

// Where the device thread's answers and the trigger-switch events go; the device answers are
// waited for, so that each input ends with its step.
class AnswerChannel : public vormextension::CommandInterface {
public:
    void registerObject(const std::string&, std::shared_ptr<vormextension::CommandObjectInterface>) override {}
    void unregisterObject(const std::string&) override {}
    std::shared_ptr<vormextension::CommandObjectInterface> getObject(const std::string&) override { return nullptr; }
    void pushRequest(const COtxValue&) override {}
    void sendMessage(const COtxValue&) override {}
    void sendResponse(int, const std::string&, const COtxValue&, const COtxValue&) override {
        std::lock_guard guard(lock_);
        ++answers_;
        changed_.notify_all();
    }
    std::size_t answers() {
        std::lock_guard guard(lock_);
        return answers_;
    }
    void waitBeyond(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return answers_ > count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t answers_ = 0;
};

const Vorm::Fs::KydCipherKeys& keys() {
    static const Vorm::Fs::KydCipherKeys fixed = kydtest::makeKeys(66);
    return fixed;
}

// Enciphers as flashware is stored: IDEA-CBC over the whole blocks, a trailing partial block
// XORed with the last cipher block (the initial vector when there is none).
std::string seal(const std::string& plain) {
    constexpr std::size_t Block = 8;
    gcry_cipher_hd_t cipher = nullptr;
    if (!gcry_check_version(GCRYPT_VERSION) || gcry_cipher_open(&cipher, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0) ||
        gcry_cipher_setkey(cipher, keys().ideaKey.data(), keys().ideaKey.size()) ||
        gcry_cipher_setiv(cipher, keys().ideaIv.data(), keys().ideaIv.size()))
        throw std::runtime_error("libgcrypt IDEA set-up failed");
    const std::size_t whole = plain.size() / Block * Block;
    std::string out = plain;
    if (whole > 0 && gcry_cipher_encrypt(cipher, out.data(), whole, nullptr, 0))
        throw std::runtime_error("libgcrypt IDEA failed");
    gcry_cipher_close(cipher);
    const std::string chain =
        whole > 0 ? out.substr(whole - Block, Block) : std::string(keys().ideaIv.begin(), keys().ideaIv.end());
    for (std::size_t i = whole; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ chain[i - whole]);
    return out;
}

// The stored form of flashware whose inner archive holds members.
std::string ruvex(const std::vector<fstest::ZipMember>& members) {
    return seal(fstest::makeZip({{"inner.zip", fstest::makeZip(members)}, {"second.bin", "x"}}));
}

struct World {
    World() {
        const fs::path& root = vormtest::fuzzSandbox();
        kydtest::writeRegistry(kydtest::registryText(keys()) +
                               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\NURV-VCI\\TOLQ\\RT Support]\n"
                               "\"FunctionLibrary\"=\"" NURV_RUNTIME "\"\n");
        scenario = root / "nurv-scenario";
        vormtest::writeFile(scenario, RuntimeScenario);
        ::setenv("NURV_SIM_SCENARIO", scenario.c_str(), 1);
        // Each request loads and releases the runtime as the program does; this reference keeps it
        // mapped, since the fuzzer reads the coverage counters of every library it has seen.
        if (!::dlopen(NURV_RUNTIME, RTLD_NOW | RTLD_NODELETE)) throw std::runtime_error(::dlerror());
        // No opener, no display: the browser and window methods fail after reading their parameters.
        fs::create_directories(root / "no-programs");
        ::setenv("PATH", (root / "no-programs").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");

        stored = {{"fw", ruvex({{"top.bin", "top"}, {"a/b/c.txt", "c"}})},
                  {"large", ruvex({{"big.bin", fstest::sample(SizeSwitch + 4096, 3)}})},
                  {"garbage", fstest::sample(3000, 4)}};
        volume = root / "volume";
        quenda = std::make_unique<kyd::QuendaLibrary>();
        transfer = std::make_unique<kyd::CTransferManager>(&device, quenda->entries(), SizeSwitch);
        vustik = std::make_shared<kyd::HandleVustikDevice>(&device, transfer.get(),
                                                           std::weak_ptr<vormextension::CommandInterface>(channel));
        methods = {
            {"ModifyKydFenkExchangeFile", std::make_shared<kyd::ModifyKydFenkExchangeFile>()},
            {"GetNewestReprogVersion", std::make_shared<kyd::GetNewestReprogVersion>()},
            {"GetNewestReprogVersionDataName", std::make_shared<kyd::GetNewestReprogVersionDataName>()},
            {"GetFilesList", std::make_shared<kyd::GetFilesList>()},
            {"GetFile", std::make_shared<kyd::GetFile>()},
            {"IsLegacyToolInstalled", std::make_shared<kyd::IsLegacyToolInstalled>()},
            {"IsLegacyToolRunning", std::make_shared<kyd::IsLegacyToolRunning>()},
            {"HandleVustikDevice", vustik},
            {"TranscodeRUVEXFlashware", std::make_shared<kyd::TranscodeRUVEXFlashware>(quenda->entries(), SizeSwitch)},
            {"GetVciVersion", std::make_shared<kyd::GetVciVersion>()},
            {"HandleVciAliasName", std::make_shared<kyd::VciAliasNameHandler>()},
            {"HandleTriggerSwitch", nullptr},  // a handler of its own for each input
            {"OpenDefaultBrowser", std::make_shared<kyd::OpenDefaultBrowser>()},
            {"LaunchLegacyTool", std::make_shared<kyd::LaunchLegacyTool>()},
            {"ChangeWindowState", std::make_shared<kyd::ChangeWindowState>()},
        };
    }

    // The files every input starts from.
    void reset() {
        const fs::path cache = kyd::ExternalCacheFolder();
        fs::remove_all(cache);
        fs::create_directories(cache / "FILE");
        for (const auto& [name, bytes] : stored) vormtest::writeFile(cache / "FILE" / name, bytes);
        fs::remove_all(volume);
        fs::create_directories(volume);
        fs::remove(scenario.string() + ".state");
        fs::remove(scenario.string() + ".calls");
    }

    fs::path scenario;
    fs::path volume;
    std::map<std::string, std::string> stored;
    kydtest::FolderDevice device{(vormtest::fuzzSandbox() / "volume").string()};
    std::unique_ptr<kyd::QuendaLibrary> quenda;
    std::unique_ptr<kyd::CTransferManager> transfer;
    std::shared_ptr<AnswerChannel> channel = std::make_shared<AnswerChannel>();
    std::shared_ptr<kyd::HandleVustikDevice> vustik;
    std::vector<std::pair<std::string, std::shared_ptr<vormextension::NativeMethodInterface>>> methods;
};

World& world() {
    static World* const made = new World;  // kept to the end: the device thread serves it
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    if (size < 1) return 0;
    auto [name, method] = w.methods[data[0] % w.methods.size()];
    COtxValue parameters;
    if (!OTX::FromJSON(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str(), parameters)) return 0;
    w.reset();
    if (!method) method = std::make_shared<kyd::TriggerSwitchEventHandler>(w.channel);
    const std::size_t answered = w.channel->answers();
    try {
        // An empty value: the device thread answers once the step has run.
        if (method->NativeMethod(name, COtxInt(1, 2), parameters).Type() == OTX::EmptyType && method == w.vustik)
            w.channel->waitBeyond(answered);
    } catch (...) {
        // Every kind of failure is answered by the dispatcher.
    }
    return 0;
}
