#pragma once
// Test piece: a D-PDU result event item built from byte lists, owning everything it points to,
// so that a test can free it right after handing it to a model.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "outside/pdu/pdu_api.h"

namespace vormtest {

struct ResultSpec {
    uint32_t hCop = 1;
    uint32_t timestamp = 0;
    std::vector<uint8_t> data{};
    std::vector<uint8_t> rxFlags{};
    std::vector<uint8_t> timestampFlags{};
    uint32_t urid = 0, acceptanceId = 0, txDone = 0, startMsg = 0;
    std::optional<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> extra{};  // header, footer
};

class BuiltResult {
public:
    explicit BuiltResult(const ResultSpec& spec);
    BuiltResult(const BuiltResult&) = delete;
    BuiltResult& operator=(const BuiltResult&) = delete;
    const PDU_EVENT_ITEM& item() const { return item_; }
    const PDU_RESULT_DATA* result() const { return &result_; }

private:
    ResultSpec spec_;
    PDU_EXTRA_INFO extra_{};
    PDU_RESULT_DATA result_{};
    PDU_EVENT_ITEM item_{};
};

}  // namespace vormtest
