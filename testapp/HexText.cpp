/*
 * Formats numbers, byte buffers and D-PDU status codes as display text.
 */
#include "testapp/HexText.h"

#include "lib/PduNames.h"

namespace kestrin {

QString hex(uint64_t value) { return "0x" + QString::number(static_cast<qulonglong>(value), 16); }

QString byteList(const uint8_t* bytes, uint32_t count) {
    QString text;
    // A null pointer ends the loop at once, whatever count says, and gives an empty text.
    for (uint32_t i = 0; bytes && i < count; ++i) {
        if (i) text += ' ';
        text += hex(bytes[i]);
    }
    return text;
}

QString statusName(uint32_t status) { return QString::fromStdString(PduNameText(PDUStatusNames, status)); }

}  // namespace kestrin
