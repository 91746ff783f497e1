/*
 * Redirects the log stream into a temporary file for the object's lifetime and gives back what was
 * written there. Both ends of that lifetime call ReleaseLevels and UnmapLevelFile, so that no
 * level state passes from one test to the next.
 */
#include "lib/tests/LogCapture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "lib/CLog.h"
#include "lib/LevelFilePath.h"

namespace vormtest {

LogCapture::LogCapture() {
    CLog::ReleaseLevels();
    CLog::UnmapLevelFile();
    ::setenv("APPDATA", (dir_.path() / "appdata").c_str(), 1);
    file_ = std::tmpfile();
    previous_ = CLog::SetStream(file_);
}

LogCapture::~LogCapture() {
    CLog::ReleaseLevels();
    CLog::UnmapLevelFile();
    // The earlier stream goes back before the file is closed, so the log never points at a closed
    // stream.
    CLog::SetStream(previous_);
    std::fclose(file_);
}

std::string LogCapture::text() const {
    std::fflush(file_);
    std::string out;
    char buffer[4096];
    long size = 0;
    for (;;) {
        // pread leaves the file offset alone, so reading does not move where the next entry lands.
        const ssize_t n = ::pread(fileno(file_), buffer, sizeof buffer, size);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        size += n;
    }
    return out;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void LogCapture::clear() {
    std::fflush(file_);
    if (::ftruncate(fileno(file_), 0) == 0) std::rewind(file_);
}

std::filesystem::path LogCapture::levelFile() const { return DebugLevelFile(); }

}  // namespace vormtest
