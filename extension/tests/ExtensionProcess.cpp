/*
 * Runs the test extension program on the harness and counts the envelopes that the harness reports
 * through a callback. The callback and the object share one Counter, whose mutex guards the totals
 * while either side uses them. The wait for an answer of many frames reads these totals to tell an
 * answer still arriving from one that has stopped.
 */
#include "extension/tests/ExtensionProcess.h"

#include <algorithm>
#include <mutex>

#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"

namespace vormtest {

struct ExtensionProcess::Counter {
    mutable std::mutex lock;
    WireStats stats;

    void count(const std::string& text, const COtxValue& envelope) {
        const bool piece = OTX::GetParameter(envelope, "totalParts", OTX::IntegerType).Int() > 1;
        const bool broken = piece && !isValidUtf8(OTX::GetParameter(envelope, "data", OTX::StringType).String());
        std::lock_guard guard(lock);
        ++stats.frames;
        stats.largestFrame = std::max(stats.largestFrame, text.size());
        if (piece) ++stats.pieces;
        if (broken) ++stats.brokenPieces;
    }
};

ExtensionProcess::ExtensionProcess() : ExtensionProcess(std::make_shared<Counter>()) {}

// The base is built before counter_, so the callback copies the pointer first and only then is the
// parameter moved into the member.
ExtensionProcess::ExtensionProcess(std::shared_ptr<Counter> counter)
    : ExtensionHarness(VORM_TEST_EXTENSION, Options{{},
                                                    {},
                                                    [counter](const std::string& text, const COtxValue& envelope) {
                                                        counter->count(text, envelope);
                                                    }}),
      counter_(std::move(counter)) {}

WireStats ExtensionProcess::stats() const {
    std::lock_guard guard(counter_->lock);
    return counter_->stats;
}

COtxValue ExtensionProcess::finalResponseOfMany(const COtxValue& id) {
    // If a wait ends empty with 3 frames counted where 0 were known, it waits again; empty with 3
    // once more ends it.
    for (std::size_t frames = 0;;) {
        COtxValue response = finalResponse(id);
        const std::size_t now = stats().frames;
        if (response.Type() != OTX::EmptyType || now == frames) return response;
        frames = now;
    }
}

}  // namespace vormtest
