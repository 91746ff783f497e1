#pragma once
// Deciphers stored flashware: IDEA-CBC with the flashware chaining (platform IdeaCbc), keyed from
// the registry ("IDEAKey", "IDEAInitialVector"). The key material is read when the object is set
// up; a failed set-up (message on standard error naming the value, never its bytes) leaves
// ready() false. Every file and buffer starts its chain at the initial vector. The plain text has
// exactly the length of the cipher text. Results: 0, or 46 with the message on standard error.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/fd/UniqueFd.h"

namespace Vorm::Fs {
class IdeaCbc;
}

namespace quenda {

class ModuleCryptage {
public:
    ModuleCryptage();
    virtual ~ModuleCryptage();
    ModuleCryptage(const ModuleCryptage&) = delete;
    ModuleCryptage& operator=(const ModuleCryptage&) = delete;

    bool ready() const { return cipher_ != nullptr; }

    // cipheredPath into plainPath (created or truncated, never written through a link). A plain
    // file that this call opened is removed when the call fails.
    int DecrypterFichier(const char* cipheredPath, const char* plainPath);
    // cipheredPath into a file of the caller's own in the folder of besidePath (openAside: it
    // leaves nothing behind, whenever the process ends); on 0 plain holds it.
    int DecrypterFichierAside(const char* cipheredPath, const char* besidePath, vorm::platform::UniqueFd& plain);
    // In place. A null buffer or a length of 0 gives 46.
    int DecrypterBuffer(uint8_t* data, size_t length);
    // A piece of a ciphered file in place: data starts at a block boundary of the file, and
    // previousBlock is the cipher block before it (null for the file's first piece, which starts
    // at the initial vector). A trailing partial block is taken as the file's last. 0 or 46.
    int DecipherPiece(uint8_t* data, size_t length, const uint8_t* previousBlock);

private:
    std::unique_ptr<Vorm::Fs::IdeaCbc> cipher_;
};

}  // namespace quenda
