/*
 * Runs the detection as a loop of attempts that share the context, the power-on byte and the start
 * time. An attempt finds the device, lists the volumes, sets and reads back the power-on byte,
 * starts the arrival watch, sends the switch command and compares a second listing with the first.
 * An attempt that does not end with exactly one new volume gives nullopt, and the loop goes back
 * to the search for the device.
 */
#include "Flaskor/Detection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/text/Ascii.h"

namespace flaskor {

namespace {

using std::chrono::milliseconds;

// start is the start of the whole detection, not of this attempt, so the time left for waits
// shrinks from one attempt to the next.
class Attempt {
public:
    Attempt(DetectionContext& context, uint8_t powerOnByte, std::chrono::steady_clock::time_point start)
        : c_(context), powerOnByte_(powerOnByte), start_(start) {}

    // One attempt (its first and last log lines around it); the new volume, or nullopt.
    std::optional<std::string> run() {
        c_.log << "getUSB_SDDrive start \n";
        auto volume = switchDevice();
        c_.log << "getUSB_SDDrive 7 \n";
        return volume;
    }

private:
    std::optional<std::string> switchDevice() {
        const auto device = findVustikDevice();
        c_.log << "getUSB_SDDrive USB media type \n";
        if (!device) {
            c_.log << "Fail to detect Vustik device! \n";
            return std::nullopt;
        }
        // Without the listing before the switch every volume would look new.
        const auto before = removableVolumes();
        c_.log << "getUSB_SDDrive a " << (before ? before->size() : std::size_t{0}) << "- \n";
        if (!before) return std::nullopt;

        const std::array<uint8_t, 3> setPowerOn{0x82, 0x04, powerOnByte_};
        // The outcome of this write is not looked at: the read-back below decides.
        writeOnly(*device, setPowerOn);
        std::array<uint8_t, vorm::platform::UsbMaxReply> reply{};
        const std::array<uint8_t, 2> readPowerOn{0x83, 0x04};
        const auto length = writeAndRead(*device, readPowerOn, reply);
        // The reply must be 0x83 followed by the byte that was set, so 300 needs 83 2C. The length
        // is tested too because reply starts out zeroed: after a one-byte answer reply[1] would
        // still be 0 and pass for power-on number 256, whose low byte is 0.
        if (!length || *length < 2 || reply[0] != 0x83 || reply[1] != powerOnByte_) {
            c_.log << "Fail to set power on value to Vustik device! \n";
            return std::nullopt;
        }

        // The watch starts before the switch, so that a volume arriving at once is not missed.
        auto watch = c_.storage.watchArrivals();
        const std::array<uint8_t, 1> switchToStorage{0x80};
        if (!writeOnly(*device, switchToStorage)) {
            c_.log << "Fail to transfer USB device to USB disk drive! \n";
            return std::nullopt;
        }
        c_.log << "waitReconnection USB disk drive \n";
        // A failed wait does not return here: the second listing is still made and logged, then
        // dropped.
        const bool arrived = waitReconnection(watch.get());

        c_.log << "buildRemovableDeviceList  \n";
        const auto after = removableVolumes();
        c_.log << "buildRemovableDeviceList size : " << (after ? after->size() : std::size_t{0}) << " \n";
        if (!arrived || !after) return std::nullopt;
        std::vector<std::string> added;
        for (std::size_t i = 0; i < after->size(); ++i) {
            c_.log << "check list item : " << i << " \n";
            const std::string& volume = (*after)[i];
            // Volumes are compared by their text: with A before, and A and B after, just B is
            // added.
            if (std::find(before->begin(), before->end(), volume) == before->end()) added.push_back(volume);
        }
        // Another volume that came up meanwhile may be anyone's: none is taken then.
        if (added.size() != 1) {
            if (added.size() > 1) c_.log << "several new volumes, none taken \n";
            return std::nullopt;
        }
        c_.log << "USB disk drive found \n";
        return added.front();
    }

    std::optional<std::string> findVustikDevice() {
        c_.log << "detectUSBDevice start \n";
        const vorm::platform::UsbInterfaceClass cls{VustikClassGuid, {{VustikVendorId, VustikProductId}}};
        // A failed enumeration counts as no device, so the loop tries again.
        const auto paths = c_.usb.interfacePaths(cls).value_or(std::vector<std::string>{});
        c_.log << "detectUSBDevice 1 \n"
               << "detectUSBDevice 2 \n";
        char ids[32];
        // This gives "VID_0CA0&PID_2000" in upper case, hence the upper-cased path in the search;
        // the path returned keeps its own spelling for open.
        std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", VustikVendorId, VustikProductId);
        for (const std::string& path : paths) {
            c_.log << "detectUSBDevice 3 \n"
                   << "detectUSBDevice 4 \n";
            if (vorm::text::upperCase(path).find(ids) == std::string::npos) {
                c_.log << "detectUSBDevice 2 \n";
                continue;
            }
            // The version word is read as the device expects; nothing uses it.
            std::array<uint8_t, vorm::platform::UsbMaxReply> reply{};
            const std::array<uint8_t, 1> readVersion{0x84};
            writeAndRead(path, readVersion, reply);
            c_.log << "detectUSBDevice  - success \n";
            return path;
        }
        c_.log << "  Fail to retrieve USB device.\n";
        return std::nullopt;
    }

    // nullopt means the listing failed, an empty list that there are no volumes; switchDevice
    // gives up on the first and goes on with the second. Its size lines show 0 for both.
    std::optional<std::vector<std::string>> removableVolumes() {
        auto volumes = c_.storage.removableVolumes();
        if (volumes && volumes->empty()) c_.log << "buildRemovableDeviceList  ok.\n";
        return volumes;
    }

    // Ends on the first arrival, bounded by what remains of the detection's time; volumes that
    // arrive right after it are waited for too, so that they are seen together.
    bool waitReconnection(vorm::platform::VolumeArrivalWatch* watch) {
        c_.log << "waitReconnection \n"
               << "waitReconnection 2 \n";
        // A null watch is tested first, so the wait never dereferences it, and it counts as a wait
        // that failed.
        if (!watch || !c_.clock.waitFor(remaining(), [&](milliseconds limit) { return watch->waitArrival(limit); })) {
            c_.log << "waitReconnection failure \n";
            return false;
        }
        c_.log << "waitReconnection 3\n";
        // Each arrival starts a new window of 500 ms, or of what remains if that is less. Arrivals
        // at 0, 300 and 700 ms therefore keep the loop going until 1200 ms.
        while (c_.clock.waitFor(std::min(remaining(), milliseconds(ArrivalSettle)),
                                [&](milliseconds limit) { return watch->waitArrival(limit); })) {
        }
        c_.log << "waitReconnection end \n";
        return true;
    }

    milliseconds remaining() const {
        const auto used = std::chrono::duration_cast<milliseconds>(c_.clock.now() - start_);
        // Clamped so that no wait gets a negative limit: 179500 ms used leave 500, 181000 leave 0.
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(DetectionLimit) - used);
    }

    // Each exchange opens the device anew and closes it before returning.
    bool writeOnly(const std::string& device, std::span<const uint8_t> command) {
        const auto channel = c_.usb.open(device);
        return channel && channel->write(command);
    }

    std::optional<std::size_t> writeAndRead(const std::string& device, std::span<const uint8_t> command,
                                            std::span<uint8_t> reply) {
        const auto channel = c_.usb.open(device);
        if (!channel || !channel->write(command)) return std::nullopt;
        std::optional<std::size_t> length;
        // The wait stores its result in length and tells the clock whether an answer came. An
        // answer of zero bytes counts as one; the caller has to check the length.
        c_.clock.waitFor(std::min(remaining(), milliseconds(ReplyTimeout)), [&](milliseconds limit) {
            length = channel->read(reply, limit);
            return length.has_value();
        });
        return length;
    }

    DetectionContext& c_;
    uint8_t powerOnByte_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::optional<std::string> detectVolume(DetectionContext& context, int powerOnNumber) {
    const auto start = context.clock.now();
    // The device gets the low eight bits alone: 300 becomes 0x2C and 256 becomes 0.
    const uint8_t powerOnByte = static_cast<uint8_t>(powerOnNumber & 0xFF);
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(context.clock.now() - start).count();
    };
    std::optional<std::string> volume;
    // Elapsed time is cut to whole seconds. When attempts take no time, the pauses start at 0, 2,
    // 4 and so on up to 178 s, which makes 90 attempts.
    while (elapsed() < DetectionLimit.count()) {
        context.clock.sleepFor(PollPause);
        volume = Attempt(context, powerOnByte, start).run();
        context.log << "retRes " << volume.has_value() << " duration " << static_cast<long long>(elapsed()) << " \n";
        if (volume) break;
    }
    return volume;
}

}  // namespace flaskor
