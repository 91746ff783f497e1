#pragma once
// A temp folder laid out as an installation: "lib/" holds a copy of libzorvEmbPDU.so, of the
// simulated D-PDU API (libSimPDU.so, libSimPDUPartial.so) and the folder's own "zorvPDU.ini".
// The library is loaded as a client loads it, through PduApiBinding; each folder is a fresh load.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "outside/pdu/PduApiBinding.h"
#include "testsupport/TestEnv.h"

namespace zorvtest {

class LibraryFolder {
public:
    // No ini file is written when ini is empty.
    explicit LibraryFolder(const std::optional<std::string>& ini) {
        std::filesystem::create_directories(lib());
        std::filesystem::copy_file(ZORV_LIBRARY, libraryFile());
        std::filesystem::copy_file(SIMPDU_LIBRARY, lib() / "libSimPDU.so");
        std::filesystem::copy_file(SIMPDU_PARTIAL_LIBRARY, lib() / "libSimPDUPartial.so");
        if (ini) vormtest::writeFile(iniFile(), *ini);
    }
    ~LibraryFolder() { unload(); }

    std::filesystem::path root() const { return temp_.path(); }
    std::filesystem::path lib() const { return temp_ / "lib"; }
    std::filesystem::path libraryFile() const { return lib() / "libzorvEmbPDU.so"; }
    std::filesystem::path iniFile() const { return lib() / "zorvPDU.ini"; }
    std::filesystem::path logFile() const { return lib() / "log.txt"; }
    std::string log() const {
        return std::filesystem::exists(logFile()) ? vormtest::readFile(logFile()) : std::string();
    }

    vorm::pdu::PduApiBinding& load() {
        if (!pdu_) pdu_ = std::make_unique<vorm::pdu::PduApiBinding>(libraryFile().string());
        return *pdu_;
    }
    const vorm::pdu::PduFunctions& pdu() { return load().functions(); }
    void unload() { pdu_.reset(); }

private:
    vormtest::TempDir temp_;
    std::unique_ptr<vorm::pdu::PduApiBinding> pdu_;
};

// An ini of forwarding mode with the given target and trace flags.
inline std::string forwardingIni(const std::string& target, const std::string& logFlags = "1") {
    return "[Config]\nMode=1\nLogFlags=" + logFlags + "\n[D-PDU_API]\nTarget_Dll=" + target + "\n";
}

}  // namespace zorvtest
