/*
 * Sets up libgcrypt behind a once flag, without secure memory, and leaves a finished set-up alone.
 */
#include "outside/VormFileStore/cipher/GcryptLibrary.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace Vorm::Fs {

void InitialiseGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Also initialises the library, so it comes first; after a throw the next caller tries
        // again.
        if (!gcry_check_version(GCRYPT_VERSION))
            throw std::runtime_error("libgcrypt is older than the version built against");
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

}  // namespace Vorm::Fs
