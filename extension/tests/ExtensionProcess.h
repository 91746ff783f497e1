#pragma once
// The test extension program on the end-to-end harness, with counts of the frames it sends.
#include <cstddef>
#include <memory>

#include "testsupport/ExtensionHarness.h"

namespace vormtest {

struct WireStats {
    std::size_t frames = 0;
    std::size_t largestFrame = 0;
    std::size_t pieces = 0;        // envelopes of messages with more than one part
    std::size_t brokenPieces = 0;  // of those, pieces that are not UTF-8 on their own
};

class ExtensionProcess : public ExtensionHarness {
public:
    ExtensionProcess();
    WireStats stats() const;
    // The final answer to request id, for an answer of many frames: waited for while frames keep
    // coming, each wait up to the harness's deadline; an empty value when none came.
    COtxValue finalResponseOfMany(const COtxValue& id);

private:
    struct Counter;
    explicit ExtensionProcess(std::shared_ptr<Counter> counter);

    std::shared_ptr<Counter> counter_;
};

}  // namespace vormtest
