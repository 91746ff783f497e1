#pragma once
// The USB storage device library (libFlaskor.so). It finds the Vustik device, gives it its power-on
// number, switches it to mass storage and keeps the path of the volume that comes up; it formats
// and erases that volume. A caller creates CFlaskor (the library's only export besides its
// operations) and calls everything else through IFlaskor, whose operations keep this slot order.
// Every operation answers true or false (or a text), throws nothing, writes nothing to standard
// output, and runs one at a time: the library serialises callers on one lock, as its state (the
// volume path and the log "Flaskor.logs") is one per process.
#include <string>

class IFlaskor {
public:
    // Whole preparation: true when the device was switched and its one new volume found.
    virtual bool detectUSBDevice(int powerOnNumber) = 0;
    // Gives the volume the file system "FAT32" or "NTFS" (exact texts) unless it has it already;
    // true when the volume has it afterwards.
    virtual bool formatDeviceIfNeeded(std::string fileSystem, bool quickFormat) = 0;
    // Log only; true.
    virtual bool unlockUSBDevice(bool switchToMassStorage) = 0;
    // Log only (the number reaches the device through detectUSBDevice); true.
    virtual bool setPowerOnNumber(int powerOnNumber) = 0;
    // Removes everything on the volume, leaving its root; true when nothing is left.
    virtual bool eraseDevice() = 0;
    // Transfers nothing; false.
    virtual bool startTranfert(std::string fileName) = 0;
    // The volume path, as getVolumePath.
    virtual std::string getVolumePath_old() = 0;
    // The volume found by the last successful detection; empty before one and after a failed one.
    virtual std::string getVolumePath() = 0;
    // True while volumePath is the volume the last successful detection found and that volume is
    // still there, as the storage back end shows it; false before a detection and once it has gone
    // (a mount point left behind is a folder of the PC's own disk). A caller that writes to or
    // removes from the volume asks this first and once it is done.
    virtual bool holdsVolume(std::string volumePath) = 0;
    virtual ~IFlaskor() = default;
};

class __attribute__((visibility("default"))) CFlaskor : public IFlaskor {
public:
    CFlaskor();
    bool detectUSBDevice(int powerOnNumber) override;
    bool formatDeviceIfNeeded(std::string fileSystem, bool quickFormat) override;
    bool unlockUSBDevice(bool switchToMassStorage) override;
    bool setPowerOnNumber(int powerOnNumber) override;
    bool eraseDevice() override;
    bool startTranfert(std::string fileName) override;
    std::string getVolumePath_old() override;
    std::string getVolumePath() override;
    bool holdsVolume(std::string volumePath) override;
};
