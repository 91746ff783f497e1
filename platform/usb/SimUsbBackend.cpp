#include "platform/usb/SimUsbBackend.h"

#include <algorithm>
#include <deque>
#include <set>
#include <thread>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/usb/FolderWatch.h"
#include "platform/usb/SimUsbFolder.h"

namespace vorm::platform {

namespace {

class SimUsbChannel : public UsbChannel {
public:
    explicit SimUsbChannel(UniqueFd socket) : socket_(std::move(socket)) {}

    bool write(std::span<const uint8_t> command) override {
        ssize_t n;
        do {
            n = ::send(socket_.get(), command.data(), command.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(command.size());
    }

    std::optional<std::size_t> read(std::span<uint8_t> reply, std::chrono::milliseconds timeout) override {
        pollfd p{socket_.get(), POLLIN | POLLRDHUP, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return std::nullopt;
        uint8_t buffer[UsbMaxReply];
        ssize_t n;
        do {
            n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        // An empty reply and the device's end of the connection both read as 0 bytes; only the
        // end comes with a hang-up (a device keeps its end open after replying).
        if (n < 0 || (n == 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))) return std::nullopt;
        const std::size_t kept = std::min({static_cast<std::size_t>(n), sizeof buffer, reply.size()});
        std::copy(buffer, buffer + kept, reply.begin());
        return kept;
    }

private:
    UniqueFd socket_;
};

// The interface paths of the class in the devices folder (sockets only), sorted; nullopt when the
// folder cannot be read.
std::optional<std::vector<std::string>> listInterfaces(const std::string& devices, const std::string& guid) {
    UniqueFd dirFd(::open(devices.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.get() < 0) return std::nullopt;
    DIR* dir = ::fdopendir(dirFd.get());
    if (!dir) return std::nullopt;
    dirFd.release();
    std::vector<std::string> paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (!isPlainName(name) || ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISSOCK(st.st_mode) && pathHasClass(name, guid)) paths.push_back(name);
    }
    ::closedir(dir);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Watches the devices folder; while it does not exist yet, looks for it every 50 ms, and once it
// appears reports what it already holds as arrivals.
class SimUsbWatch : public UsbInterfaceWatch {
public:
    SimUsbWatch(std::unique_ptr<FolderWatch> watch, std::string devices, std::string guid)
        : watch_(std::move(watch)), devices_(std::move(devices)), guid_(std::move(guid)) {}

    std::optional<UsbInterfaceEvent> next(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!watch_ && !StartLate()) {
                if (left.count() <= 0) return std::nullopt;
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
                continue;
            }
            if (!listed_.empty()) {
                UsbInterfaceEvent arrival{UsbInterfaceEvent::Kind::Arrival, listed_.front()};
                reported_.insert(arrival.path);
                listed_.pop_front();
                return arrival;
            }
            auto change = watch_->next(std::max(left, std::chrono::milliseconds(0)));
            if (!change) return std::nullopt;
            if (!pathHasClass(change->name, guid_)) continue;
            // An interface made between the start of the watch and the listing is reported once.
            if (reported_.erase(change->name) > 0 && change->added) continue;
            return UsbInterfaceEvent{
                change->added ? UsbInterfaceEvent::Kind::Arrival : UsbInterfaceEvent::Kind::Removal, change->name};
        }
    }

private:
    bool StartLate() {
        watch_ = FolderWatch::start(devices_);
        if (!watch_) return false;
        if (auto present = listInterfaces(devices_, guid_)) listed_.assign(present->begin(), present->end());
        return true;
    }

    std::unique_ptr<FolderWatch> watch_;
    std::string devices_;
    std::string guid_;
    std::deque<std::string> listed_;  // present when the watch began late, not reported yet
    std::set<std::string> reported_;  // reported from that listing, not yet seen by the watch
};

class SimUsbBackend : public UsbBackend {
public:
    explicit SimUsbBackend(std::string folder) : devices_(folder + "/" + SimDevicesFolder) {}

    std::optional<std::vector<std::string>> interfacePaths(const UsbInterfaceClass& cls) override {
        return listInterfaces(devices_, cls.guid);
    }

    std::unique_ptr<UsbChannel> open(const std::string& path) override {
        UniqueFd socket = connectTo(path, SOCK_SEQPACKET);
        if (socket.get() < 0) return nullptr;
        return std::make_unique<SimUsbChannel>(std::move(socket));
    }

    UniqueFd openStream(const std::string& path) override {
        UniqueFd socket = connectTo(path, SOCK_STREAM);
        if (socket.get() < 0) return socket;
        // Connected is not yet opened: a device in use closes the connection unanswered.
        pollfd p{socket.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, StreamOpenTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        unsigned char answer = 0;
        if (ready <= 0 || ::recv(socket.get(), &answer, 1, MSG_DONTWAIT) != 1 || answer != SimStreamOpened) {
            errno = EBUSY;
            return UniqueFd();
        }
        if (::fcntl(socket.get(), F_SETFL, O_NONBLOCK) != 0) return UniqueFd();
        return socket;
    }

    // A folder that does not exist yet is watched for once it appears.
    std::unique_ptr<UsbInterfaceWatch> watch(const UsbInterfaceClass& cls) override {
        return std::make_unique<SimUsbWatch>(FolderWatch::start(devices_), devices_, cls.guid);
    }

private:
    static constexpr int StreamOpenTimeoutMs = 2000;

    // A socket of the type connected to the interface's socket; invalid (errno set) on failure.
    UniqueFd connectTo(const std::string& path, int type) {
        UniqueFd folder = openFolder(devices_);
        const auto address = socketAddressIn(folder.get(), path);
        if (!address) {
            errno = folder.get() < 0 ? errno : ENOENT;
            return UniqueFd();
        }
        UniqueFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) return socket;
        int rc;
        do {
            rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return UniqueFd();
        return socket;
    }

    std::string devices_;
};

}  // namespace

std::unique_ptr<UsbBackend> makeSimUsbBackend(const std::string& folder) {
    return std::make_unique<SimUsbBackend>(folder);
}

}  // namespace vorm::platform
