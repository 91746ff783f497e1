#pragma once
// Files a process writes aside under a name that holds its pid, left behind when it is killed.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string_view>

namespace vorm::platform {

// Whether text is one or more ASCII digits and nothing else.
bool allDigits(std::string_view text);

// Whether the files named for this process count as left over: Leftover where its writes are
// serialised, so that its own files found before a write are what an earlier one left.
enum class OwnFiles { Kept, Leftover };

// Removes from the folder open as folder the regular files (no link followed) whose name ownerOf
// gives the pid of a process that no longer runs, and with OwnFiles::Leftover this process's own;
// a live process's, names ownerOf gives 0 and files keep refuses stay. removed is told each name
// removed.
void removeFilesOfEndedProcesses(int folder, const std::function<pid_t(std::string_view name)>& ownerOf,
                                 const std::function<bool(const struct stat&)>& keep,
                                 const std::function<void(const char* name)>& removed,
                                 OwnFiles own = OwnFiles::Kept);

}  // namespace vorm::platform
