#pragma once
// parsePduBytes: the reader of typed byte lists of the ComParam and new-ComPrimitive dialogs.
#include <QString>

#include <cstdint>
#include <vector>

// Appends the bytes of text (blank-separated C numbers, each within 8 bits; see TypedNumber.h)
// to bytes. A part that is no byte shows "Error parsing PDU" / "Could not parse token: %1"
// (no parent) and gives false; the bytes before it stay. An empty text gives true, no bytes.
bool parsePduBytes(const QString& text, std::vector<uint8_t>& bytes);
