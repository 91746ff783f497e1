#include "Quenda/ModuleCryptage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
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

CopyOutcome decipherStream(IdeaCbc& cipher, int in, int out, std::vector<uint8_t>& chunk) {
    for (;;) {
        const ssize_t got = readFull(in, chunk.data(), chunk.size());
        if (got < 0) return CopyOutcome::ReadFailed;
        const size_t n = static_cast<size_t>(got);
        const size_t whole = n / IdeaCbc::BlockSize * IdeaCbc::BlockSize;
        cipher.blocks(chunk.data(), whole);
        cipher.tail(chunk.data() + whole, n - whole);
        if (!writeFull(out, chunk.data(), n)) return CopyOutcome::WriteFailed;
        if (n < chunk.size()) return CopyOutcome::Done;
    }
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

int ModuleCryptage::DecrypterFichier(const char* cipheredPath, const char* plainPath, PlainFile mode) {
    if (!ready()) return Failure;
    UniqueFd in(cipheredPath ? ::open(cipheredPath, O_RDONLY | O_CLOEXEC) : -1);
    if (in.get() < 0) {
        writeError(messages::CipheredFileNotOpened);
        return Failure;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == PlainFile::CreateNew ? O_EXCL : O_TRUNC);
    UniqueFd out(plainPath ? ::open(plainPath, flags, mode == PlainFile::CreateNew ? 0600 : 0666) : -1);
    if (out.get() < 0) {
        writeError(messages::PlainFileNotCreated);
        return Failure;
    }

    const char* failure = nullptr;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(ChunkSize);
        cipher_->restart();
        switch (decipherStream(*cipher_, in.get(), out.get(), chunk)) {
            case CopyOutcome::Done:
                break;
            case CopyOutcome::ReadFailed:
                failure = messages::CipheredFileReadFailed;
                break;
            case CopyOutcome::WriteFailed:
                failure = messages::PlainFileWriteFailed;
                break;
        }
    } catch (const std::bad_alloc&) {
        failure = messages::BuffersNotAllocated;
    } catch (const std::exception&) {
        failure = messages::PlainFileWriteFailed;
    }
    if (::close(out.release()) != 0 && !failure) failure = messages::PlainFileWriteFailed;
    if (failure) {
        ::unlink(plainPath);
        writeError(failure);
        return Failure;
    }
    return 0;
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
