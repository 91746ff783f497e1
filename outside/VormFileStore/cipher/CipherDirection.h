#pragma once
// Which way a cipher runs.
namespace Vorm::Fs {

enum class CipherDirection { Encrypt, Decrypt };

}  // namespace Vorm::Fs
