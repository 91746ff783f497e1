#pragma once
// One received result of a link (a deep copy that owns its bytes, so it outlives the event item
// it was copied from), and the nodes that identify rows of the result tree.
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/pdu/pdu_api.h"

struct ResultEntry {
    // Copies the result of an event item: hCop and Timestamp from the item, every field and byte
    // array of result (an empty array stays empty; the extra information only when it has a
    // header or a footer byte).
    ResultEntry(const PDU_EVENT_ITEM& item, const PDU_RESULT_DATA& result);

    uint32_t hCop;
    uint32_t timestamp;
    std::vector<uint8_t> rxFlags;
    uint32_t uniqueRespIdentifier;
    uint32_t acceptanceId;
    std::vector<uint8_t> timestampFlags;
    uint32_t txMsgDoneTimestamp;
    uint32_t startMsgTimestamp;
    bool hasExtraInfo;
    std::vector<uint8_t> extraHeader;
    std::vector<uint8_t> extraFooter;
    std::vector<uint8_t> data;
};

// The identity of one row of the result tree: a result row (no parent, its detail rows made when
// first asked for) or one of its nine detail rows.
struct ResultNode {
    ResultNode(const ResultEntry* entry, ResultNode* parent, int row) : entry(entry), parent(parent), row(row) {}
    const ResultEntry* entry;
    ResultNode* parent;
    int row;  // position under the parent (the root for a result row)
    std::vector<std::unique_ptr<ResultNode>> children;
};
