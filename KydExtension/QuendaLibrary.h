#pragma once
// The flashware decryption library "Quenda.dll" (libQuenda.so), loaded from the program's own
// folder first, and the entry table its fnK8 hands out (copied by its own size).
#include "Quenda/K8EntryPoints.h"
#include "platform/dynlib/DynamicLibrary.h"

namespace kyd {

class QuendaLibrary {
public:
    // Throws std::runtime_error when the library cannot be loaded or has no "fnK8".
    QuendaLibrary();
    const K8EntryPoints& entries() const { return entries_; }

private:
    vorm::platform::DynamicLibrary library_;
    K8EntryPoints entries_{};
};

}  // namespace kyd
