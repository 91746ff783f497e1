#pragma once
// libgcrypt set-up, once per process, unless the program has set it up already.
namespace Vorm::Fs {

void InitialiseGcrypt();

}  // namespace Vorm::Fs
