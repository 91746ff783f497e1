/*
 * Acts out a USB storage device as files under one folder: a listening Unix socket is the device,
 * and a folder renamed into place is a volume that arrives. One poll loop watches the stop
 * descriptor, the listener and at most one client; each packet from the client is recorded, then
 * handled. A command can take the socket away and bring up new volumes. For listener and client
 * alike -1 means there is none, which poll skips and removal leaves alone.
 */
#include "simulators/SimVustik/SimVustik.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/process/RunProgram.h"
#include "platform/usb/SimUsbFolder.h"
#include "platform/usbstorage/SimVolume.h"

namespace fs = std::filesystem;

namespace vorm::simvustik {

namespace {

using platform::UniqueFd;

constexpr const char* ClassGuid = "{E5BC9C9F-F809-4CFB-B1A7-B9CB6913BA16}";

void makeFolder(const std::string& path) {
    // An existing folder is accepted, so a second start can reuse it. mkdir makes one level only,
    // so parents must be made first.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + path);
}

void writeText(const std::string& path, const std::string& text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string devicePath(const std::string& serial) {
    // Backslashes are plain characters in a file name here, so the whole path is one directory
    // entry as long as the serial holds no slash.
    return std::string("\\\\?\\USB#VID_0CA0&PID_2000#") + serial + "#" + ClassGuid;
}

SimVustik::SimVustik(std::string folder, Scenario scenario)
    : folder_(std::move(folder)), scenario_(std::move(scenario)) {}

void SimVustik::run(int stopFd) {
    makeFolder(folder_);
    makeFolder(folder_ + "/" + platform::SimDevicesFolder);
    makeFolder(folder_ + "/" + platform::SimVolumesFolder);
    // These come before the device, so a client that finds the socket finds them in place.
    for (const auto& volume : scenario_.existing) publishVolume(prepareVolume(volume.id, volume.flags), volume.id);
    publishDevice();
    for (;;) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {listener_, POLLIN, 0}, {client_, POLLIN, 0}};
        // While a client is connected, further ones wait in the backlog.
        if (client_ >= 0) fds[1].fd = -1;
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (fds[0].revents) {
            char byte;
            // Bytes that arrive are thrown away; only end of file or a read error ends the loop.
            if (::read(stopFd, &byte, 1) <= 0) break;
        }
        if (fds[2].revents) serveCommand();
        if (fds[1].revents && listener_ >= 0 && client_ < 0)
            client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    removeDevice();
}

void SimVustik::publishDevice() {
    const std::string devices = folder_ + "/" + platform::SimDevicesFolder;
    UniqueFd folder = platform::openFolder(devices);
    const std::string name = devicePath(scenario_.serial);
    const std::string aside = ".bind-" + scenario_.serial;
    const auto address = platform::socketAddressIn(folder.get(), aside);
    // SOCK_SEQPACKET keeps packet borders, so one recv takes one command.
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ::unlink((devices + "/" + aside).c_str());
    // The socket is bound under the aside name and renamed only once it listens, so the device's
    // name never stands for a socket that cannot take connections yet.
    if (!address || socket.get() < 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(socket.get(), 8) != 0 ||
        ::rename((devices + "/" + aside).c_str(), (devices + "/" + name).c_str()) != 0)
        throw std::runtime_error("cannot publish the device in " + devices);
    listener_ = socket.release();
}

// Takes the name away first, so no new client finds it, then closes both sockets. A second call
// does nothing, which run() relies on when a command has already removed the device.
void SimVustik::removeDevice() {
    if (listener_ >= 0) {
        ::unlink((folder_ + "/" + platform::SimDevicesFolder + "/" + devicePath(scenario_.serial)).c_str());
        ::close(listener_);
        listener_ = -1;
    }
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
}

void SimVustik::serveCommand() {
    uint8_t command[64];
    const ssize_t n = ::recv(client_, command, sizeof command, 0);
    // An empty packet also gives 0 and ends the connection like a disconnect.
    if (n <= 0) {
        ::close(client_);
        client_ = -1;
        return;
    }
    record(command, static_cast<std::size_t>(n));
    // Checked before the normal handling: with vanishOn at 0x80 the device goes without bringing
    // up volumes.
    if (scenario_.vanishOn && command[0] == *scenario_.vanishOn) {
        removeDevice();
        return;
    }
    auto reply = [this](std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> data(bytes);
        ::send(client_, data.data(), data.size(), MSG_NOSIGNAL);
    };
    if (command[0] == 0x84 && n == 1) {
        // High byte first: version 0x1f03 answers 84 1f 03.
        reply({0x84, static_cast<uint8_t>(scenario_.version >> 8), static_cast<uint8_t>(scenario_.version)});
    } else if (command[0] == 0x82 && n == 3 && command[1] == 0x04) {
        powerOn_ = command[2];
    } else if (command[0] == 0x83 && n == 2 && command[1] == 0x04) {
        switch (scenario_.readBack) {
            case ReadBack::Ok:
                reply({0x83, powerOn_});
                break;
            case ReadBack::Wrong:
                // The cast wraps 255 to 0, so the answer differs from the stored value for every
                // n.
                reply({0x83, static_cast<uint8_t>(powerOn_ + 1)});
                break;
            case ReadBack::Empty:
                reply({});
                break;
            case ReadBack::OneByte:
                reply({0x83});
                break;
            case ReadBack::None:
                break;
        }
    } else if (command[0] == 0x80 && n == 1) {
        // The loop stands still during the delay, so a stop takes effect only after the volumes
        // are published.
        removeDevice();
        std::this_thread::sleep_for(std::chrono::milliseconds(scenario_.arrivalDelayMs));
        // Two volumes are made first and then come up together.
        std::vector<std::string> ids;
        if (scenario_.switchOutcome != SwitchOutcome::None) ids.push_back(scenario_.volumeId);
        // Outcome Two with the id stick gives stick and stick-2; None leaves the list empty and
        // nothing is published.
        if (scenario_.switchOutcome == SwitchOutcome::Two) ids.push_back(scenario_.volumeId + "-2");
        std::vector<std::string> made;
        for (const auto& id : ids) made.push_back(prepareVolume(id, scenario_.volumeFlags));
        for (std::size_t i = 0; i < ids.size(); ++i) publishVolume(made[i], ids[i]);
    }
}

std::string SimVustik::prepareVolume(const std::string& id, const std::vector<std::string>& flags) {
    const std::string volumes = folder_ + "/" + platform::SimVolumesFolder;
    const std::string& fileSystem = scenario_.fileSystem;
    const std::string aside = volumes + "/.make-" + id;
    // Files left here by an interrupted run would make the O_EXCL opens below fail.
    fs::remove_all(aside);
    makeFolder(aside);
    makeFolder(aside + "/" + platform::SimVolumeRoot);
    const std::string image = aside + "/" + platform::SimVolumeImage;
    {
        UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // Widened before the shift, since 4096 MB is 2^32 bytes and needs more than 32 bits.
        if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(scenario_.sizeMb) << 20) != 0)
            throw std::runtime_error("cannot make " + image);
    }
    if (fileSystem != "none") {
        const auto mkfs = platform::findTool("mkfs.vfat");
        const std::string bits = fileSystem == "FAT32" ? "32" : "16";
        if (!mkfs || platform::runProgram(*mkfs, {"mkfs.vfat", "-F", bits, image}) != 0)
            throw std::runtime_error("mkfs.vfat failed on " + image);
    }
    std::string text;
    for (const auto& flag : flags) text += flag + "\n";
    writeText(aside + "/" + platform::SimVolumeFlags, text);
    return aside;
}

void SimVustik::publishVolume(const std::string& aside, const std::string& id) {
    const std::string target = folder_ + "/" + platform::SimVolumesFolder + "/" + id;
    // The rename shows the finished volume in one step; it fails when a non-empty folder already
    // has this id.
    if (::rename(aside.c_str(), target.c_str()) != 0) throw std::runtime_error("cannot publish volume " + id);
}

void SimVustik::record(const uint8_t* bytes, std::size_t size) {
    std::string line;
    char hex[4];
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes 0x82, 0x04, 0x01 become "82 04 01"; hex has room for the space, two digits and the
        // terminator.
        std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
        line += hex;
    }
    line += '\n';
    UniqueFd fd(::open((folder_ + "/record").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() >= 0 && ::write(fd.get(), line.data(), line.size()) < 0) {
        // The record is for tests to read; the device goes on without it.
    }
}

}  // namespace vorm::simvustik
