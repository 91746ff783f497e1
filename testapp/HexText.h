#pragma once
// Numbers and byte lists as the test application shows them: "0x" and lower-case hexadecimal
// digits without leading zeros; byte lists as such numbers joined by one blank.
#include <QString>

#include <cstdint>

namespace kestrin {

// value as "0x..." (0 gives "0x0"). Callers cast to the width they mean first, so a negative
// 8-bit value -1 is hex(uint8_t(-1)) = "0xff".
QString hex(uint64_t value);

// "0x5 0x7f 0x0" for {0x05, 0x7F, 0x00}; an empty text for no bytes.
QString byteList(const uint8_t* bytes, uint32_t count);

// The name of a D-PDU API status ("PDU_ERR_FCT_FAILED"); "" for a status without a name.
QString statusName(uint32_t status);

}  // namespace kestrin
