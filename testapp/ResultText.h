#pragma once
// The texts of the result tree: a result row "0x1a @ 123456" with its data bytes, and the nine
// detail rows under it (labels in column 0, values in column 1).
#include <QString>

#include "testapp/ResultEntry.h"

namespace kestrin {

constexpr int ResultDetailRows = 9;

// "0x%1 @ %2": the ComPrimitive handle in hexadecimal, the time stamp in decimal.
QString resultTitle(const ResultEntry& entry);
// "Data bytes", "Rx flags", ... "pExtraInfo (footer)"; empty outside 0 to 8.
QString detailLabel(int row);
// The value of detail row 0 to 8 (numbers as unsigned decimal texts); empty outside.
QString detailValue(const ResultEntry& entry, int row);
// The names of the set Rx flag bits, tested only in the flag bytes present, joined by " | ";
// "No flags set" when none is set.
QString rxFlagNames(const std::vector<uint8_t>& flags);
// TxMsgDoneTimestampIndicator and StartMsgTimestampIndicator of flag byte 0, or "No flags set".
QString timestampFlagNames(const std::vector<uint8_t>& flags);

// A value as a tool tip that fits a screen: broken at blanks into lines of at most
// ToolTipColumns characters (a longer word is cut), and after ToolTipLines lines the rest
// replaced by a line "\u2026".
constexpr int ToolTipColumns = 79;  // 16 bytes "0xa5" with blanks between them
constexpr int ToolTipLines = 16;
QString toolTipText(const QString& value);

}  // namespace kestrin
