/*
 * Turns a received event item into a self-contained record by copying its numbers and byte arrays
 * while the item is still held.
 */
#include "testapp/ResultEntry.h"

namespace {
// A null pointer gives an empty vector even when the count is not zero.
std::vector<uint8_t> copyBytes(const uint8_t* bytes, uint32_t count) {
    if (!bytes || count == 0) return {};
    return std::vector<uint8_t>(bytes, bytes + count);
}
}  // namespace

ResultEntry::ResultEntry(const PDU_EVENT_ITEM& item, const PDU_RESULT_DATA& result)
    : hCop(item.hCop),
      timestamp(item.Timestamp),
      rxFlags(copyBytes(result.RxFlag.pFlagData, result.RxFlag.NumFlagBytes)),
      uniqueRespIdentifier(result.UniqueRespIdentifier),
      acceptanceId(result.AcceptanceId),
      timestampFlags(copyBytes(result.TimestampFlags.pFlagData, result.TimestampFlags.NumFlagBytes)),
      txMsgDoneTimestamp(result.TxMsgDoneTimestamp),
      startMsgTimestamp(result.StartMsgTimestamp),
      hasExtraInfo(result.pExtraInfo &&
                   (result.pExtraInfo->NumHeaderBytes > 0 || result.pExtraInfo->NumFooterBytes > 0)),
      data(copyBytes(result.pDataBytes, result.NumDataBytes)) {
    // hasExtraInfo is true only with a non-null pExtraInfo, so the pointer can be followed here;
    // otherwise both vectors stay empty.
    if (hasExtraInfo) {
        extraHeader = copyBytes(result.pExtraInfo->pHeaderBytes, result.pExtraInfo->NumHeaderBytes);
        extraFooter = copyBytes(result.pExtraInfo->pFooterBytes, result.pExtraInfo->NumFooterBytes);
    }
}
