#pragma once
// Helpers for the flashware library's tests: the library loaded by name, random keys in the
// test's own registry file, an independent sealer (libgcrypt's IDEA block cipher with the
// flashware chaining written out here), and the process's standard output and error captured
// around a call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quenda/K8EntryPoints.h"
#include "streamfactory/tests/TestKeys.h"

namespace quendatest {

// libQuenda.so, loaded by name on the first call; its table from fnK8.
const K8EntryPoints& entries();

// Random keys of this process (all four stored-format values), written to $VORM_REGISTRY by
// installKeys(); tests that change the registry put them back with installKeys().
const Vorm::Fs::KydCipherKeys& keys();
void installKeys();
// Keys drawn from a seed, for a wrong-key case.
Vorm::Fs::KydCipherKeys otherKeys(uint32_t seed);

// One IDEA block enciphered or deciphered with libgcrypt (ECB).
std::string ideaBlock(const std::vector<uint8_t>& key, const std::string& block, bool decipher);
// Enciphers as the stored flashware files are: CBC over whole blocks, a trailing partial block
// XORed with the previous cipher block (the initial vector when there is none).
std::string seal(const std::string& plain, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv);
std::string seal(const std::string& plain);  // with keys()

// Runs call with descriptors 1 and 2 redirected to files; what each received.
struct Captured {
    int result = -1;
    std::string out;
    std::string err;
};
Captured capture(const std::function<int()>& call);

// Names of the entries of a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// Entry [3] on a copy of the bytes: the result, the entry handed out (released with delete[]),
// and the caller's buffer afterwards.
struct StreamResult {
    int result = -1;
    std::string entry;
    std::string buffer;
    std::string err;
    std::string out;
};
// maxEntry: the bound handed to the entry (null: none).
StreamResult decryptStream(const std::string& stored, const uint64_t* maxEntry = nullptr);

// Entry [3] reading the stored bytes through a K8StoredSource over them, and what it was asked:
// the largest read, the bytes read in all, and whether a read reached outside the stored bytes.
struct SourceResult : StreamResult {
    uint64_t largestRead = 0;
    uint64_t bytesRead = 0;
    bool outside = false;
};
SourceResult decryptSource(const std::string& stored, const uint64_t* maxEntry = nullptr);

// A ZIP archive of one member, "flash.bin": zeroBytes zero bytes, deflated. declaredPacked, when
// given, stands in both of its packed-size fields in place of the real size; a comment of
// commentBytes bytes follows the central directory (minizip reads packed bytes in pieces of
// 16 KiB, which a member that claims more than it holds needs behind it).
std::string zerosZip(uint64_t zeroBytes, std::optional<uint32_t> declaredPacked = std::nullopt,
                     uint16_t commentBytes = 0);

// A flash image as ECUs hold them: dataBytes of pseudo-random data (seeded), then erased flash
// (0xFF) up to imageBytes. Deflate packs its fill about 1000:1.
std::string erasedImage(size_t imageBytes, size_t dataBytes, unsigned seed = 1);

}  // namespace quendatest
