#pragma once
// The seven control flags of a ComPrimitive that a link keeps between new-ComPrimitive dialogs.
#include <QString>

#include <array>
#include <cstdint>

struct CoPFlags {
    bool TempParamUpdate = false;
    bool SUPRESS_POS_RESP = false;
    bool ENABLE_EXTRA_INFO = false;
    bool WAIT_P3_MIN_ONLY = false;
    bool CAN_29BIT_ID = false;
    bool ISO15765_ADDR_TYPE = false;
    bool ISO15765_FRAME_PAD = false;

    // The set flags' names in declaration order, joined by ", "; empty when none is set.
    QString names() const;
    // The four TxFlag bytes of the control data.
    std::array<uint8_t, 4> txFlagBytes() const;
};
