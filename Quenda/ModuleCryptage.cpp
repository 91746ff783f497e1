/*
 * Deciphers IDEA-CBC data, either from file to file in pieces or in a buffer in place, with one
 * cipher object made by the constructor. If loading the keys or creating the cipher throws,
 * cipher_ stays null and the decipher methods return 46. The two file methods share decipherFile
 * and differ in how they open the plain file and what they do with it on failure. The cipher
 * carries its chain from one call to the next, so an operation must restart it before its first
 * block, and one object serves one operation at a time.
 */
#include "Quenda/ModuleCryptage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Quenda/ErrorOutput.h"
#include "Quenda/FileIo.h"
#include "Quenda/QuendaMessages.h"
#include "outside/VormFileStore/cipher/CipherKeyConfig.h"
#include "outside/VormFileStore/cipher/IdeaCbc.h"
#include "platform/fd/UniqueFd.h"

namespace quenda {
namespace {

using Vorm::Fs::IdeaCbc;
using vorm::platform::UniqueFd;

constexpr int Failure = 46;
// The file variant reads and writes in pieces of this many bytes (a multiple of the block).
constexpr size_t ChunkSize = 1 << 20;

enum class CopyOutcome { Done, ReadFailed, WriteFailed };

// Takes a read shorter than the chunk as the end of the file. A file of exactly 3 MiB therefore
// needs a fourth pass, in which n is 0 and nothing is left to decipher.
CopyOutcome decipherStream(IdeaCbc& cipher, int in, int out, std::vector<uint8_t>& chunk) {
    for (;;) {
        const ssize_t got = readFull(in, chunk.data(), chunk.size());
        if (got < 0) return CopyOutcome::ReadFailed;
        const size_t n = static_cast<size_t>(got);
        // Rounds down to whole blocks: 21 bytes give 16 for blocks and 5 for tail. Because
        // ChunkSize is a multiple of the block, a tail can occur only in the last, short chunk.
        const size_t whole = n / IdeaCbc::BlockSize * IdeaCbc::BlockSize;
        cipher.blocks(chunk.data(), whole);
        cipher.tail(chunk.data() + whole, n - whole);
        if (!writeFull(out, chunk.data(), n)) return CopyOutcome::WriteFailed;
        if (n < chunk.size()) return CopyOutcome::Done;
    }
}

int fail(const char* message) {
    writeError(message);
    return Failure;
}

// Opens the ciphered file, then the plain one (openPlain, its descriptor kept in plain), and
// deciphers the one into the other. Null, or the message of the failure.
const char* decipherFile(IdeaCbc& cipher, const char* cipheredPath, UniqueFd& plain,
                         const std::function<int()>& openPlain) {
    // Opened before the plain file, so that a missing ciphered file leaves an existing target
    // untouched.
    UniqueFd in(cipheredPath ? ::open(cipheredPath, O_RDONLY | O_CLOEXEC) : -1);
    if (in.get() < 0) return messages::CipheredFileNotOpened;
    plain.reset(openPlain());
    if (plain.get() < 0) return messages::PlainFileNotCreated;
    try {
        std::vector<uint8_t> chunk(ChunkSize);
        cipher.restart();
        switch (decipherStream(cipher, in.get(), plain.get(), chunk)) {
            case CopyOutcome::Done:
                return nullptr;
            case CopyOutcome::ReadFailed:
                return messages::CipheredFileReadFailed;
            case CopyOutcome::WriteFailed:
                break;
        }
    } catch (const std::bad_alloc&) {
        return messages::BuffersNotAllocated;
    } catch (const std::exception&) {
    }
    return messages::PlainFileWriteFailed;
}

}  // namespace

ModuleCryptage::ModuleCryptage() {
    Vorm::Fs::CipherKeyConfig::IdeaKeyPair keys;
    try {
        Vorm::Fs::CipherKeyConfig::loadIdeaKeyPair(keys);
    } catch (const std::exception& e) {
        writeError(std::string(e.what()) + "\n");
        return;
    }
    try {
        cipher_ = std::make_unique<IdeaCbc>(keys.key.data(), keys.iv.data(), Vorm::Fs::CipherDirection::Decrypt);
    } catch (const std::exception&) {
        writeError(messages::CipherNotCreated);
    }
}

ModuleCryptage::~ModuleCryptage() = default;

int ModuleCryptage::DecrypterFichier(const char* cipheredPath, const char* plainPath) {
    if (!ready()) return Failure;
    UniqueFd plain;
    const char* failure = decipherFile(*cipher_, cipheredPath, plain, [&] {
        return plainPath ? ::open(plainPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666) : -1;
    });
    // No plain file was opened, so nothing may be unlinked: whatever stands at plainPath is not
    // this call's. failure is set here, since decipherFile gives a message for either failed open.
    if (plain.get() < 0) return fail(failure);
    // A delayed write error may show up only at close, so its result counts; an earlier failure
    // keeps its own message.
    if (::close(plain.release()) != 0 && !failure) failure = messages::PlainFileWriteFailed;
    if (!failure) return 0;
    ::unlink(plainPath);
    return fail(failure);
}

int ModuleCryptage::DecrypterFichierAside(const char* cipheredPath, const char* besidePath, UniqueFd& plain) {
    plain.reset();
    if (!ready()) return Failure;
    const char* failure =
        decipherFile(*cipher_, cipheredPath, plain, [&] { return besidePath ? openAside(besidePath) : -1; });
    if (!failure) return 0;
    plain.reset();
    return fail(failure);
}

int ModuleCryptage::DecrypterBuffer(uint8_t* data, size_t length) {
    return DecipherPiece(data, length, nullptr);
}

int ModuleCryptage::DecipherPiece(uint8_t* data, size_t length, const uint8_t* previousBlock) {
    if (!ready() || !data || length == 0) return Failure;
    try {
        const size_t whole = length / IdeaCbc::BlockSize * IdeaCbc::BlockSize;
        cipher_->restart();
        if (previousBlock) {
            // Only to carry the chain: its own plain text is not wanted.
            uint8_t chain[IdeaCbc::BlockSize];
            std::copy(previousBlock, previousBlock + IdeaCbc::BlockSize, chain);
            // Leaves the copied cipher block as the chain value, so that data deciphers as it
            // would in one pass from the start of the file. The copy is needed because blocks
            // works in place and previousBlock is const.
            cipher_->blocks(chain, IdeaCbc::BlockSize);
        }
        cipher_->blocks(data, whole);
        cipher_->tail(data + whole, length - whole);
    } catch (const std::exception&) {
        return Failure;
    }
    return 0;
}

}  // namespace quenda
