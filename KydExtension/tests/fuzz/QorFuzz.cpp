// The reprogramming data file reader on arbitrary bytes: no crash, no hang, an answer or
// "Corrupted QOR file".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "KydExtension/ReprogVersions.h"

// Puts the input in a fresh temporary file, because the reader takes a path, and has CheckQorFile
// read it once for each of two answer kinds. A runtime_error with another message traps, and an
// exception of another type leaves the function uncaught. A short write skips the reads, and the
// file is removed either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/kyd-qor-fuzz-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (written) {
        for (const auto answer : {kyd::ReprogLookup::Answer::NewVersion, kyd::ReprogLookup::Answer::DataName}) {
            std::string result;
            try {
                kyd::ReprogLookup::CheckQorFile(path, answer, "100", result);
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "Corrupted QOR file") __builtin_trap();
            }
        }
    }
    ::unlink(path.c_str());
    return 0;
}
