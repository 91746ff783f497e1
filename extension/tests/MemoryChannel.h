#pragma once
// A channel in memory: reads come from a given byte string, writes are collected. At the end of
// the input a read ends with "Remote end closed", or, when told to block, waits for a cancel.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/CComm.h"

namespace vormtest {

class MemoryChannel : public VormUtil::CComm {
public:
    explicit MemoryChannel(std::string input = {}, bool blockAtEnd = false);

    int32_t read(uint32_t length, void* buffer) override;
    void cancel() override;
    int32_t rawWrite(uint32_t length, const void* bytes) override;

    // Every write fails with "Error: 32" from now on.
    void failWrites();
    std::string output() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cancelled_;
    std::string input_;
    std::size_t position_ = 0;
    bool blockAtEnd_;
    bool cancel_ = false;
    bool failWrites_ = false;
    std::string output_;
};

}  // namespace vormtest
