#pragma once
// One lock per stored file (name and category) for the whole process: transfers and transcodings
// of the same file never overlap, those of different files run side by side.
#include <cstddef>

#include "outside/VormFileStore/FileDetails.h"

namespace kyd {

class StoredFileLock {
public:
    // Waits until no other StoredFileLock holds the file. Not recursive.
    explicit StoredFileLock(const Vorm::Fs::FileDetails& file);
    ~StoredFileLock();
    StoredFileLock(const StoredFileLock&) = delete;
    StoredFileLock& operator=(const StoredFileLock&) = delete;

    // How many threads wait for the file's lock now.
    static std::size_t Waiting(const Vorm::Fs::FileDetails& file);

private:
    Vorm::Fs::FileDetails file_;
};

}  // namespace kyd
