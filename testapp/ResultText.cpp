/*
 * Turns a ResultEntry into the texts of the result tree. Title, labels and values are computed
 * from the entry and a row number, with no state kept between calls; flag rows go through a bit
 * table and byte rows through byteList. detailLabel and detailValue number the rows alike, so a
 * row moved in one must move in the other. toolTipText wraps a value into a bounded block of
 * lines.
 */
#include "testapp/ResultText.h"

#include <QStringList>

#include "testapp/HexText.h"

namespace kestrin {

namespace {

struct FlagBit {
    std::size_t byte;
    uint8_t mask;
    const char* name;
};

// The table order is the order of the names in the text: flag bytes 0x80 0x06 give "REMOTE_FRAME |
// SPD_CHG_EVENT | ECU_TIMING_CHANGE".
constexpr FlagBit RxFlagBits[] = {
    {0, 0x80, "REMOTE_FRAME"},     {1, 0x04, "SPD_CHG_EVENT"},          {1, 0x02, "ECU_TIMING_CHANGE"},
    {1, 0x01, "SW_CAN_HV_RX"},     {2, 0x01, "CAN_29BIT_ID"},           {3, 0x80, "ISO15765_ADDR_TYPE"},
    {3, 0x40, "CAN_SEGMENTATION"}, {3, 0x10, "ISO15765_PADDING_ERROR"}, {3, 0x08, "TX_INDICATION"},
    {3, 0x04, "RX_BREAK"},         {3, 0x02, "START_OF_MESSAGE"},       {3, 0x01, "TX_MSG_TYPE"},
};

constexpr FlagBit TimestampFlagBits[] = {
    {0, 0x80, "TxMsgDoneTimestampIndicator"},
    {0, 0x40, "StartMsgTimestampIndicator"},
};

template <std::size_t N>
QString flagNames(const std::vector<uint8_t>& flags, const FlagBit (&bits)[N]) {
    QStringList names;
    for (const FlagBit& bit : bits)
        if (bit.byte < flags.size() && (flags[bit.byte] & bit.mask)) names << bit.name;
    return names.isEmpty() ? QStringLiteral("No flags set") : names.join(" | ");
}

QString bytesOrNothing(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? QStringLiteral("No data returned")
                         : byteList(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

QString resultTitle(const ResultEntry& entry) {
    return QStringLiteral("%1 @ %2").arg(hex(entry.hCop)).arg(entry.timestamp);
}

QString detailLabel(int row) {
    static const char* const Labels[ResultDetailRows] = {
        "Data bytes",         "Rx flags",          "UniqueRespIdentifier", "AcceptanceId",       "TimestampFlags",
        "TxMsgDoneTimestamp", "StartMsgTimestamp", "pExtraInfo (header)",  "pExtraInfo (footer)"};
    return row >= 0 && row < ResultDetailRows ? QString(Labels[row]) : QString();
}

QString rxFlagNames(const std::vector<uint8_t>& flags) { return flagNames(flags, RxFlagBits); }

QString timestampFlagNames(const std::vector<uint8_t>& flags) { return flagNames(flags, TimestampFlagBits); }

QString detailValue(const ResultEntry& entry, int row) {
    switch (row) {
        case 0:
            return byteList(entry.data.data(), static_cast<uint32_t>(entry.data.size()));
        case 1:
            return rxFlagNames(entry.rxFlags);
        case 2:
            return QString::number(entry.uniqueRespIdentifier);
        case 3:
            return QString::number(entry.acceptanceId);
        case 4:
            return timestampFlagNames(entry.timestampFlags);
        case 5:
            return QString::number(entry.txMsgDoneTimestamp);
        case 6:
            return QString::number(entry.startMsgTimestamp);
        case 7:
            return bytesOrNothing(entry.extraHeader);
        case 8:
            return bytesOrNothing(entry.extraFooter);
        default:
            return {};
    }
}

// Words are gathered in line until the next one would not fit. Sixteen bytes such as "0xa5" take
// 16 * 4 + 15 = 79 columns and share a line; a seventeenth would need 84 and starts the next.
QString toolTipText(const QString& value) {
    QStringList lines;
    QString line;
    bool cut = false;
    // Stores the finished line, or sets cut when ToolTipLines lines are already taken; the loops
    // stop on cut and the text left over becomes the ellipsis line.
    const auto close = [&] {
        if (lines.size() == ToolTipLines) {
            cut = true;
            return;
        }
        lines.append(line);
        line.clear();
    };
    for (QString word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > ToolTipColumns) close();
        // A word of 200 characters gives pieces of 79 and 79; the remaining 42 start a line that
        // later words may join.
        while (!cut && word.size() > ToolTipColumns) {
            if (!line.isEmpty()) close();
            if (cut) break;
            qsizetype at = ToolTipColumns;
            if (word.at(at).isLowSurrogate()) --at;  // never split a character
            line = word.left(at);
            word.remove(0, at);
            close();
        }
        if (cut) break;
        if (!line.isEmpty()) line += QLatin1Char(' ');
        line += word;
    }
    // The last open line goes through close too, so a seventeenth line ends up as the ellipsis.
    if (!cut && !line.isEmpty()) close();
    if (cut) lines.append(QStringLiteral("\u2026"));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace kestrin
