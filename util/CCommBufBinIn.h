#pragma once
// Frame reader: a BinBuffer that reads one ExtensionFrame at a time from a shared channel.
#include <memory>

#include "util/BinBuffer.h"
#include "util/CComm.h"

namespace VormUtil {

class CCommBufBinIn : public BinBuffer {
public:
    CCommBufBinIn(std::shared_ptr<CComm> channel, uint32_t capacity);
    ~CCommBufBinIn() override;

    // Reads exactly length bytes from the channel.
    virtual void readBytes(uint32_t length, void* buffer);
    // Reads one frame; the payload then lies between readPtr() and writePtr(). A byte count of
    // the capacity or more throws "Invalid length" without reading the payload.
    virtual void readFrame();

private:
    std::shared_ptr<CComm> channel_;
};

}  // namespace VormUtil
