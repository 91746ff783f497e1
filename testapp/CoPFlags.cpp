/*
 * Renders the same seven flags in two ways, as a list of names to read and as the TxFlag bits of
 * the control data.
 */
#include "testapp/CoPFlags.h"

#include <QStringList>

QString CoPFlags::names() const {
    QStringList set;
    const std::pair<bool, const char*> flags[] = {{TempParamUpdate, "TempParamUpdate"},
                                                  {SUPRESS_POS_RESP, "SUPRESS_POS_RESP"},
                                                  {ENABLE_EXTRA_INFO, "ENABLE_EXTRA_INFO"},
                                                  {WAIT_P3_MIN_ONLY, "WAIT_P3_MIN_ONLY"},
                                                  {CAN_29BIT_ID, "CAN_29BIT_ID"},
                                                  {ISO15765_ADDR_TYPE, "ISO15765_ADDR_TYPE"},
                                                  {ISO15765_FRAME_PAD, "ISO15765_FRAME_PAD"}};
    for (const auto& [on, name] : flags)
        if (on) set << name;
    return set.join(", ");
}

// TempParamUpdate sets no bit here, so a caller that needs it must read the field itself, and
// bytes[1] stays 0. With SUPRESS_POS_RESP and CAN_29BIT_ID set the result is 40 00 01 00.
std::array<uint8_t, 4> CoPFlags::txFlagBytes() const {
    std::array<uint8_t, 4> bytes{};
    if (SUPRESS_POS_RESP) bytes[0] |= 0x40;
    if (ENABLE_EXTRA_INFO) bytes[0] |= 0x20;
    if (WAIT_P3_MIN_ONLY) bytes[2] |= 0x02;
    if (CAN_29BIT_ID) bytes[2] |= 0x01;
    if (ISO15765_ADDR_TYPE) bytes[3] |= 0x80;
    if (ISO15765_FRAME_PAD) bytes[3] |= 0x40;
    return bytes;
}
