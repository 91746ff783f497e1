#pragma once
// "TranscodeRUVEXFlashware": rewrites one stored flashware file of the external cache, as the
// customer delivered it ("RUVEX": a ZIP archive enciphered with IDEA-CBC under the flashware
// library's key, whose first entry is the flashware), into other stored formats.
//
// Parameters (strings): "sourceFileName", "sourceFileCategory" (each one path component) and
// "targetTranscodeFormat", one format or several joined by "|". The first layer starts from the
// deciphered flashware, each later one from the bytes the layer before it wrote. A layer that
// contains "ENC:ZIP" packs its input into a one-entry ZIP archive named like the file (deflate,
// maximum level) and enciphers that with IDEA; any other layer encodes with the stream factory's
// format of that text ("" keeps the bytes). Answers an empty map.
//
// The stored file is replaced once, when every layer is done: the store's output writes over it
// with its metadata unchanged. Any failure (a missing file, undecipherable flashware, an unknown
// format, a bad name) answers "Fail" and leaves the stored file as it was; nothing temporary is
// left. Transcodings run one at a time, and never together with a transfer of the same file.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Quenda/K8EntryPoints.h"
#include "extension/NativeMethodInterface.h"
#include "outside/VormFileStore/FileStore.h"

namespace kyd {

class TranscodeRUVEXFlashware : public vormextension::NativeMethodInterface {
public:
    // Stored files up to this size are deciphered in memory, larger ones through files.
    static constexpr std::uint64_t InMemoryLimit = 262144000;

    // entries come from the loaded flashware library. Without a usable store every request fails.
    explicit TranscodeRUVEXFlashware(const K8EntryPoints& entries, std::uint64_t inMemoryLimit = InMemoryLimit);

    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

    // The whole transcoding; throws std::runtime_error on failure.
    void TranscodeFlashwareFile(const Vorm::Fs::FileDetails& file, const std::string& targetFormats);

private:
    K8EntryPoints entries_;
    std::uint64_t inMemoryLimit_;
    std::string cacheFolder_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
    std::mutex transcoding_;  // one transcoding at a time: each may hold a whole file in memory
};

}  // namespace kyd
