#include "KydExtension/VolumeTree.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "platform/fd/UniqueFd.h"

namespace kyd {

namespace {

using vorm::platform::UniqueFd;

std::vector<std::string> levelsOf(const std::string& path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        levels.push_back(path.substr(start, slash - start));
    levels.push_back(path.substr(start));
    return levels;
}

bool writeAll(int fd, std::istream& input) {
    std::vector<char> buffer(8192);
    while (input) {
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = input.gcount();
        for (std::streamsize done = 0; done < n;) {
            const ssize_t written = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            done += written;
        }
    }
    return input.eof() && !input.bad();
}

// Writes one entry; the error text on failure, "" on success.
std::string writeEntry(int volume, const std::string& path, std::istream& input) {
    const std::vector<std::string> levels = levelsOf(path);
    UniqueFd folder(::dup(volume));
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        if (::mkdirat(folder.get(), levels[i].c_str(), 0777) != 0 && errno != EEXIST)
            return "cannot create folder " + levels[i] + ": " + std::strerror(errno);
        UniqueFd next(::openat(folder.get(), levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return "cannot open folder " + levels[i] + ": " + std::strerror(errno);
        folder = std::move(next);
    }
    UniqueFd target(
        ::openat(folder.get(), levels.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (target.get() < 0) return std::string("cannot open: ") + std::strerror(errno);
    if (!writeAll(target.get(), input)) return std::string("cannot write: ") + std::strerror(errno);
    if (::close(target.release()) != 0) return std::string("cannot close: ") + std::strerror(errno);
    return "";
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    for (const std::string& level : levelsOf(name))
        if (level.empty() || level == "." || level == "..") return false;
    return true;
}

std::string EntryPath(const Vorm::Fs::FileDetails& details) { return details.Category() + details.Name(); }

bool WriteVolumeTree(const std::string& volume,
                     const std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr>& entries) {
    UniqueFd root(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree")
            << "cannot open the volume " << Vorm::logValue(volume) << ": " << std::strerror(errno);
        return false;
    }
    bool all = true;
    for (const auto& [details, stream] : entries) {
        const std::string path = EntryPath(details);
        const std::string error = writeEntry(root.get(), path, *stream);
        if (error.empty()) continue;
        VORM_LOG(Vorm::logERROR, "CTransferManager::WriteVolumeTree") << Vorm::logValue(path) << " " << error;
        all = false;
    }
    return all;
}

}  // namespace kyd
