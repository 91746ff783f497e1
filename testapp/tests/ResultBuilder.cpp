/*
 * Turns a ResultSpec into a D-PDU event item whose pointers lead into the builder itself, so the
 * item can be read as long as the BuiltResult lives.
 */
#include "testapp/tests/ResultBuilder.h"

namespace vormtest {

namespace {
// An empty list is passed as a null pointer next to its count of 0.
uint8_t* bytesOf(std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }
}  // namespace

// The spec is copied first and the byte pointers are taken from that copy, so the caller's spec
// may go away.
BuiltResult::BuiltResult(const ResultSpec& spec) : spec_(spec) {
    result_.RxFlag = {static_cast<UNUM32>(spec_.rxFlags.size()), bytesOf(spec_.rxFlags)};
    result_.TimestampFlags = {static_cast<UNUM32>(spec_.timestampFlags.size()), bytesOf(spec_.timestampFlags)};
    result_.UniqueRespIdentifier = spec_.urid;
    result_.AcceptanceId = spec_.acceptanceId;
    result_.TxMsgDoneTimestamp = spec_.txDone;
    result_.StartMsgTimestamp = spec_.startMsg;
    result_.NumDataBytes = static_cast<UNUM32>(spec_.data.size());
    result_.pDataBytes = bytesOf(spec_.data);
    // Without extra bytes pExtraInfo keeps the null it was initialized with.
    if (spec_.extra) {
        extra_.NumHeaderBytes = static_cast<UNUM32>(spec_.extra->first.size());
        extra_.NumFooterBytes = static_cast<UNUM32>(spec_.extra->second.size());
        extra_.pHeaderBytes = bytesOf(spec_.extra->first);
        extra_.pFooterBytes = bytesOf(spec_.extra->second);
        result_.pExtraInfo = &extra_;
    }
    item_.ItemType = PDU_IT_RESULT;
    item_.hCop = spec_.hCop;
    item_.Timestamp = spec_.timestamp;
    item_.pData = &result_;
}

}  // namespace vormtest
