#include "KydExtension/FlashwareDecoding.h"

#include <climits>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/ViewStreamBuf.h"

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

const char* const CannotDecipher =
    "the flashware cannot be deciphered, or unpacks beyond its size bound (";

// The entry the library handed out, read in place: no second copy of it is made.
class EntryStream : public std::istream {
public:
    EntryStream(std::uint8_t* bytes, int length) : std::istream(nullptr), buf_(bytes, length) { rdbuf(&buf_); }

private:
    // Owns the bytes it reads.
    class Buf : public Vorm::Fs::ViewStreamBuf {
    public:
        Buf(std::uint8_t* bytes, int length)
            : ViewStreamBuf(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)), bytes_(bytes) {}

    private:
        std::unique_ptr<std::uint8_t[]> bytes_;
    };
    Buf buf_;
};

// The stored file's bytes for the library, read at an offset from the stored stream.
int64_t readStored(void* context, std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length) {
    try {
        std::istream& input = *static_cast<std::istream*>(context);
        input.clear();
        if (!input.seekg(static_cast<std::streamoff>(offset))) return -1;
        input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
        return input.bad() ? -1 : static_cast<int64_t>(input.gcount());
    } catch (...) {
        return -1;
    }
}

// Deciphered in memory: the library reads the stored file a piece at a time as it unpacks, so
// only the entry is ever whole in memory. Null when the entry declares more than maxEntry bytes
// (nothing allocated for it) or cannot be unpacked.
fs::InputStreamPtr decodeInMemory(const K8EntryPoints& entries, std::istream& input, std::uint64_t size,
                                  std::uint64_t maxEntry) {
    const K8StoredSource source{size, &input, readStored};
    std::uint8_t* out = nullptr;
    int outLength = 0;
    const int result = entries.decrypt_DecompressStream(&maxEntry, &source, nullptr, 0, &out, &outLength);
    std::unique_ptr<std::uint8_t[]> owned(out);
    if (result != K8_SUCCESS || !out || outLength <= 0) return nullptr;
    auto entry = std::make_shared<EntryStream>(owned.release(), outLength);
    entry->exceptions(std::ios::badbit);
    return entry;
}

fs::InputStreamPtr decodeThroughFiles(const K8EntryPoints& entries, fs::FileStore& store, const fs::FileDetails& source,
                                      const std::string& cache, const std::string& scratchParent,
                                      const std::string& caller) {
    const std::string ciphered = store.PlainFile(source, cache);
    ScratchFolder scratch(scratchParent);
    const std::string target = (scratch.path() / "decoded").string();
    VORM_LOG(Vorm::logTRACE, caller + "::DecodeByFile") << "DecodeByFile  call decompressDecipherFileEx : " << ciphered;
    const int result = entries.decompressDecipherFileEx(ciphered.c_str(), target.c_str());
    if (result != K8_SUCCESS) throw std::runtime_error(CannotDecipher + std::to_string(result) + ")");
    // The open stream keeps the decoded file readable after its folder is removed.
    auto decoded = std::make_shared<std::ifstream>(target, std::ios::binary);
    if (!*decoded) throw std::runtime_error("cannot open the deciphered flashware");
    if (StreamSize(*decoded) == 0) throw std::runtime_error(CannotDecipher + std::string("no output)"));
    return decoded;
}

}  // namespace

fs::InputStreamPtr DecodeFlashware(const K8EntryPoints& entries, fs::FileStore& store, const fs::FileDetails& source,
                                   const std::string& cache, const std::string& scratchParent,
                                   std::uint64_t inMemoryLimit, const std::string& caller) {
    const fs::InputStreamPtr input = store.OpenInput(source, cache);
    const std::uint64_t size = StreamSize(*input);
    VORM_LOG(Vorm::logTRACE, caller + "::Decode") << "Decode inputStreamSize : " << size << " -";
    if (size <= inMemoryLimit && size <= static_cast<std::uint64_t>(INT_MAX)) {
        // The entry too stays within the limit in memory; a larger one (or one that cannot be
        // unpacked there) goes through files, as far as the scratch folder's file system holds it.
        if (auto decoded = decodeInMemory(entries, *input, size, inMemoryLimit)) return decoded;
        VORM_LOG(Vorm::logTRACE, caller + "::DecodeByStream") << "not unpacked in memory: through files";
    }
    return decodeThroughFiles(entries, store, source, cache, scratchParent, caller);
}

}  // namespace kyd
