#pragma once
// The library's log "Flaskor.logs": plain texts, no prefixes, in the suite's log folder (the
// temp folder's "Harlund/VORM", private). Opened no-follow, close-on-exec, mode 0600, emptied when
// opened. Texts written while it is closed are dropped; bytes that are not UTF-8 become '?'.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd/UniqueFd.h"

namespace flaskor {

inline constexpr const char* LogFileName = "Flaskor.logs";

// The suite's log folder: %TEMP%/Harlund/VORM.
std::filesystem::path logFolder();

class FlaskorLog {
public:
    // Opens (emptying) the log in logFolder() unless it is open; a log that cannot be opened stays closed.
    void openIfClosed();
    void close();
    bool isOpen() const { return fd_.get() >= 0; }

    FlaskorLog& operator<<(std::string_view text);
    FlaskorLog& operator<<(long long number);
    FlaskorLog& operator<<(int number) { return *this << static_cast<long long>(number); }
    FlaskorLog& operator<<(std::size_t number) { return *this << static_cast<long long>(number); }
    FlaskorLog& operator<<(bool flag) { return *this << (flag ? "1" : "0"); }
    FlaskorLog& operator<<(const char* text) { return *this << std::string_view(text); }
    FlaskorLog& operator<<(const std::string& text) { return *this << std::string_view(text); }

private:
    vorm::platform::UniqueFd fd_;
};

}  // namespace flaskor
