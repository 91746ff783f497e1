#pragma once
// The request service: the extension link over two descriptors, the dispatcher, the version
// record and the native methods, served until the link ends; running requests finish first.
// The flashware library must load first: without it nothing is served (exit code 1).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "KydExtension/TranscodeRUVEXFlashware.h"
#include "KydExtension/TransferManager.h"

namespace kyd {

// "-t": the VCI whose trigger-switch events are enabled for the window before requests are read.
struct TriggerAtStart {
    std::string serial;
    std::chrono::seconds window;
};

// Stored flashware files up to these sizes are deciphered in memory, larger ones through files.
struct FlashwareSizeSwitches {
    std::uint64_t transfer = CTransferManager::InMemoryLimit;
    std::uint64_t transcoding = TranscodeRUVEXFlashware::InMemoryLimit;
};

// Returns the exit code.
int ServeRequests(int readDescriptor, int writeDescriptor, const std::optional<TriggerAtStart>& trigger = std::nullopt,
                  const FlashwareSizeSwitches& sizeSwitches = {});

}  // namespace kyd
