#include "outside/VormFileStore/CloseableOutputStream.h"

#include <stdexcept>

namespace Vorm::Fs {

void CloseStream(std::ostream& stream) {
    if (auto* closeable = dynamic_cast<CloseableOutputStream*>(&stream)) {
        closeable->close();
        return;
    }
    stream.flush();
    if (!stream) throw std::runtime_error("Write failed on the output stream");
}

void AbortStream(std::ostream& stream) noexcept {
    if (auto* closeable = dynamic_cast<CloseableOutputStream*>(&stream)) {
        closeable->abort();
        return;
    }
    try {
        stream.setstate(std::ios::badbit);
    } catch (...) {
        // The stream's exception mask made setstate throw; the state is set all the same.
    }
}

}  // namespace Vorm::Fs
