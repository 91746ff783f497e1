/*
 * Carries the transfers of one VCI to the driver of its link type and keeps the figures reported
 * about them. Sends and receives check the link state, call the driver, and count a transfer only
 * if it succeeded and moved bytes. The first four counted sends also yield the measured speed.
 * Attaching starts the duration clock, and detaching resets the frame counters. The lock on the
 * counters is not held during a driver call, so a waiting transfer does not hold up statistics.
 */
#include "Halvo/Device.h"

#include <algorithm>

#include "Halvo/BtDriver.h"
#include "Halvo/UsbDriver.h"

namespace halvo {

CDevice::CDevice(const CnxDeviceDesc& desc) : descriptor(desc) {}

// Any other link type, 0 included, reads as absent, so transfers on such a device end with
// E_CNX_NO_CONNECTED_DEVICE.
uint32_t CDevice::LinkState(int32_t linkType) const {
    if (linkType == CNX_LINK_USB) return usbState;
    if (linkType == CNX_LINK_BLUETOOTH) return btState;
    return E_LINK_STATE_ABSENT;
}

namespace {
// A failed Bluetooth transfer while a disconnection is pending counts as a dropped link.
uint32_t btFailure(uint32_t code) { return btDisconnectFlag ? uint32_t{E_CNX_TRANSFERT_DISCONNECTED} : code; }
}  // namespace

// The send lock is held for the whole driver call. Receives do not take it, so they go on while a
// send waits.
uint32_t CDevice::SendData(Drivers drivers, const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length,
                           uint32_t& sent) {
    if (LinkState(descriptor.linkType) != E_LINK_STATE_CONNECTED) return E_CNX_NO_CONNECTED_DEVICE;
    // The speed clock is used by sends alone, which the send lock serialises.
    std::lock_guard sendGuard(sendLock_);
    if (!speedMeasured_) speedClock_.start();
    // Remains the answer when the driver for this link type is not running.
    uint32_t result = E_CNX_FAILED;
    if (descriptor.linkType == CNX_LINK_USB && drivers.usb)
        result = drivers.usb->SendData(handle, buffer, length, sent);
    if (descriptor.linkType == CNX_LINK_BLUETOOTH && drivers.bt)
        result = drivers.bt->SendData(handle, buffer, length, sent);
    if (result != E_CNX_SUCCESS) {
        speedClock_.stop();
        return descriptor.linkType == CNX_LINK_BLUETOOTH ? btFailure(result) : result;
    }
    if (sent != 0) {
        std::lock_guard guard(countersLock_);
        ++framesSent_;
        if (!speedMeasured_) {
            speedClock_.stop();
            ACE_hrtime_t ns = 0;
            speedClock_.elapsed_time(ns);
            sendNanoseconds_ += ns;
            sentBytes_ += sent;
            // The fourth counted frame ends the measurement. Four sends of 1024 bytes taking 0.032
            // s in all give 4096 / 0.032 * 8 / 1024 = 1000. The lower bound of 1 ns keeps the
            // division from being by zero.
            if (framesSent_ == 4) {
                speedMeasured_ = true;
                const double seconds = static_cast<double>(std::max<uint64_t>(sendNanoseconds_, 1)) * 1e-9;
                speed_ = sentBytes_ / seconds * 8 / 1024;
            }
        }
    }
    return E_CNX_SUCCESS;
}

uint32_t CDevice::ReceiveData(Drivers drivers, const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size,
                              uint32_t& received, uint32_t timeoutMs) {
    if (LinkState(descriptor.linkType) != E_LINK_STATE_CONNECTED) return E_CNX_NO_CONNECTED_DEVICE;
    uint32_t result = E_CNX_FAILED;
    if (descriptor.linkType == CNX_LINK_USB && drivers.usb)
        result = drivers.usb->ReceiveData(handle, buffer, size, received, timeoutMs);
    if (descriptor.linkType == CNX_LINK_BLUETOOTH && drivers.bt) {
        result = drivers.bt->ReceiveData(handle, buffer, size, received, timeoutMs);
        if (result != E_CNX_SUCCESS) return btFailure(result);
    }
    if (result == E_CNX_SUCCESS && received > 0) {
        std::lock_guard guard(countersLock_);
        ++framesRcvd_;
    }
    return result;
}

uint32_t CDevice::GetStatistics(Drivers drivers, const CnxDeviceDesc& handle, CnxStatistics& stats) {
    if (!descriptor.reserved) return E_CNX_NO_RESERVED_DEV;
    if (LinkState(descriptor.linkType) != E_LINK_STATE_CONNECTED) return E_CNX_NO_CONNECTED_DEVICE;
    if (descriptor.linkType == CNX_LINK_BLUETOOTH) {
        if (!drivers.bt) return E_CNX_FAILED;
        if (const uint32_t code = drivers.bt->GetStatistics(handle, stats); code != E_CNX_SUCCESS) return code;
    } else if (descriptor.linkType != CNX_LINK_USB) {
        return E_CNX_FAILED;
    }
    std::lock_guard guard(countersLock_);
    stats.FramesSent = framesSent_;
    stats.FramesRcvd = framesRcvd_;
    // USB reports a constant. Bluetooth reports -1 until four sends have been counted.
    stats.Speed = descriptor.linkType == CNX_LINK_USB ? UsbSpeed : speedMeasured_ ? speed_ : -1.0;
    // The clock is stopped, its interval added and the clock restarted, so each call adds only the
    // time since the last one: 2 s after attaching gives 2, and a call 3 s later gives 5.
    durationClock_.stop();
    ACE_hrtime_t ns = 0;
    durationClock_.elapsed_time(ns);
    duration_ += static_cast<double>(ns) * 1e-9;
    durationClock_.start();
    stats.Duration = duration_;
    return E_CNX_SUCCESS;
}

void CDevice::StartDurationClock() {
    std::lock_guard guard(countersLock_);
    duration_ = 0.0;
    durationClock_.start();
}

// The measured speed is kept. The duration total is set to zero by the next StartDurationClock,
// not here.
void CDevice::ResetCounters() {
    std::lock_guard guard(countersLock_);
    framesSent_ = 0;
    framesRcvd_ = 0;
    durationClock_.stop();
}

}  // namespace halvo
