#pragma once
// Entries that appear in or leave one folder (inotify): a file created, or moved in or out. Entries
// whose names begin with '.' are ignored (publishers make things aside under such names).
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

class FolderWatch {
public:
    struct Change {
        bool added;
        std::string name;
    };
    // nullptr when the folder cannot be watched.
    static std::unique_ptr<FolderWatch> start(const std::string& folder);
    // The next change since the watch started, waiting at most timeout; nullopt on time-out or failure.
    std::optional<Change> next(std::chrono::milliseconds timeout);

private:
    explicit FolderWatch(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
    std::deque<Change> pending_;
};

}  // namespace vorm::platform
