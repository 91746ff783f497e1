#pragma once
// A memory file system of a given size mounted over a folder for the life of the object (needs
// CAP_SYS_ADMIN; mounted() tells whether it is there).
#include <cstddef>
#include <string>

#include <sys/mount.h>

namespace kydtest {

class MountedTmpfs {
public:
    MountedTmpfs(const std::string& folder, std::size_t bytes) : folder_(folder) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~MountedTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace kydtest
