/*
 * Forwards each IFlaskor operation to the one FlaskorLibrary of the process and hands its answer
 * back unchanged. A CFlaskor holds no state of its own, so several objects work on the same volume
 * path, and destroying one loses nothing.
 */
#include "Flaskor/IFlaskor.h"

#include "Flaskor/FlaskorLibrary.h"

using flaskor::processLibrary;

CFlaskor::CFlaskor() = default;

bool CFlaskor::detectUSBDevice(int powerOnNumber) { return processLibrary().detectUSBDevice(powerOnNumber); }

bool CFlaskor::formatDeviceIfNeeded(std::string fileSystem, bool quickFormat) {
    return processLibrary().formatDeviceIfNeeded(fileSystem, quickFormat);
}

bool CFlaskor::unlockUSBDevice(bool switchToMassStorage) {
    return processLibrary().unlockUSBDevice(switchToMassStorage);
}

bool CFlaskor::setPowerOnNumber(int powerOnNumber) { return processLibrary().setPowerOnNumber(powerOnNumber); }

bool CFlaskor::eraseDevice() { return processLibrary().eraseDevice(); }

bool CFlaskor::startTranfert(std::string fileName) { return processLibrary().startTranfert(fileName); }

// Gives the same answer as getVolumePath; both read the one stored path.
std::string CFlaskor::getVolumePath_old() { return processLibrary().getVolumePath(); }

std::string CFlaskor::getVolumePath() { return processLibrary().getVolumePath(); }

bool CFlaskor::holdsVolume(std::string volumePath) { return processLibrary().holdsVolume(volumePath); }
