#include "KydExtension/FlashwareDecoding.h"

#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

#include "platform/Skarn/CLog.h"

namespace kyd {

namespace fs = Vorm::Fs;

std::uint64_t StreamSize(std::istream& input) {
    input.seekg(0, std::ios::end);
    const std::streamoff end = input.tellg();
    input.seekg(0, std::ios::beg);
    if (end < 0 || !input) throw std::runtime_error("cannot read the stored file's size");
    return static_cast<std::uint64_t>(end);
}

namespace {

fs::InputStreamPtr decodeInMemory(const K8EntryPoints& entries, std::istream& input, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(size);
    input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(input.gcount()) != size) throw std::runtime_error("short read of the stored file");
    std::uint8_t* out = nullptr;
    int outLength = 0;
    const int result =
        entries.decrypt_DecompressStream(nullptr, nullptr, buffer.data(), static_cast<int>(size), &out, &outLength);
    std::unique_ptr<std::uint8_t[]> owned(out);
    if (result != K8_SUCCESS || !out || outLength <= 0)
        throw std::runtime_error("the flashware cannot be deciphered (" + std::to_string(result) + ")");
    // At most two whole copies at a time: the stored bytes go before the entry is copied.
    std::vector<std::uint8_t>().swap(buffer);
    std::string entry(reinterpret_cast<char*>(out), static_cast<std::size_t>(outLength));
    owned.reset();
    return std::make_shared<std::istringstream>(std::move(entry), std::ios::in | std::ios::binary);
}

fs::InputStreamPtr decodeThroughFiles(const K8EntryPoints& entries, fs::FileStore& store, const fs::FileDetails& source,
                                      const std::string& cache, const std::string& scratchParent) {
    const std::string ciphered = store.PlainFile(source, cache);
    ScratchFolder scratch(scratchParent);
    const std::string target = (scratch.path() / "decoded").string();
    VORM_LOG(Vorm::logTRACE, "DecodeFlashware") << "DecodeByFile  call decompressDecipherFileEx : " << ciphered;
    const int result = entries.decompressDecipherFileEx(ciphered.c_str(), target.c_str());
    if (result != K8_SUCCESS)
        throw std::runtime_error("the flashware cannot be deciphered (" + std::to_string(result) + ")");
    // The open stream keeps the decoded file readable after its folder is removed.
    auto decoded = std::make_shared<std::ifstream>(target, std::ios::binary);
    if (!*decoded) throw std::runtime_error("cannot open the deciphered flashware");
    if (StreamSize(*decoded) == 0) throw std::runtime_error("the flashware cannot be deciphered (no output)");
    return decoded;
}

}  // namespace

fs::InputStreamPtr DecodeFlashware(const K8EntryPoints& entries, fs::FileStore& store, const fs::FileDetails& source,
                                   const std::string& cache, const std::string& scratchParent,
                                   std::uint64_t inMemoryLimit) {
    const fs::InputStreamPtr input = store.OpenInput(source, cache);
    const std::uint64_t size = StreamSize(*input);
    VORM_LOG(Vorm::logTRACE, "DecodeFlashware") << "Decode inputStreamSize : " << size << " -";
    if (size <= inMemoryLimit && size <= static_cast<std::uint64_t>(INT_MAX))
        return decodeInMemory(entries, *input, size);
    return decodeThroughFiles(entries, store, source, cache, scratchParent);
}

}  // namespace kyd
