/*
 * Checks how numeric D-PDU API codes become readable text: fixed name look-ups, flag decoders, the
 * identifier tables that work in both directions, and the dumps of byte, long and structure
 * fields. The look-up tests compare returned strings directly. The dump tests write into a
 * TraceText group tied to an opened trace, then strip the log prefix and split the text into
 * lines, so that wrapping and item counts can be checked without depending on time or thread
 * number.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pduapi/Dumps.h"
#include "pduapi/NameTables.h"
#include "pduapi/ObjectIds.h"
#include "testsupport/TestEnv.h"

using namespace zorvpdu;

namespace {

// A trace on a temp file, and the text of groups without their prefixes.
class TraceGroup : public ::testing::Test {
protected:
    void SetUp() override { trace_.open({(temp_ / "log.txt").string(), TraceDpdu, false, true}); }
    // Removes the time and thread prefix wherever it occurs, then cuts at newlines. Text after the
    // last newline is not returned, so a dump that left its final line unterminated would come out
    // one line short.
    static std::vector<std::string> lines(const TraceText& group) {
        const std::string text = std::regex_replace(group.text(), std::regex(R"(\d{8} \(thr:\d{8}\) DPDU   )"), "");
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    // Declared before trace_, so the trace is destroyed before the folder that holds its log file.
    vormtest::TempDir temp_;
    Trace trace_;
};

// Counts occurrences that do not overlap, by moving on a whole item after each hit: "value=AB AB "
// holds "AB " twice.
std::size_t items(const std::string& line, const std::string& item) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = line.find(item, at)) != std::string::npos; at += item.size()) ++count;
    return count;
}

}  // namespace

TEST(NameTables, NamesAndTheirGaps) {
    EXPECT_STREQ(statusName(0xA3), "PDU_ERR_MODULE_NOT_CONNECTED");
    EXPECT_STREQ(statusName(0xBC), "PDU_ERR_DOIP_RESPONSE_TIMEOUT");
    // Codes without a name give a fixed text instead of a null pointer. Status codes have their
    // own wording, "Undefined Error Code", while item types and parameter classes answer
    // "Undefined Code".
    EXPECT_STREQ(statusName(0x02), "Undefined Error Code");
    EXPECT_STREQ(itemTypeName(0x1400), "Undefined Code");
    EXPECT_STREQ(itemTypeName(0x1803), "PDU_IT_IO_ENTITY_STATUS");
    EXPECT_STREQ(objectTypeName(0x8026), "PDU_OBJT_RESOURCE");
    EXPECT_STREQ(paramTypeName(0x109), "PDU_PT_LONGFIELD");
    EXPECT_STREQ(paramClassName(8), "Undefined Code");
    EXPECT_STREQ(stateName(0x8052), "PDU_CLLST_COMM_STARTED");
    EXPECT_STREQ(stateName(0x8063), "PDU_MODST_AVAIL");
    EXPECT_STREQ(errorEventName(0x106), "PDU_ERR_EVT_LOST_COMM_TO_VCI");
    EXPECT_STREQ(eventName(0x802), "PDU_EVT_DATA_LOST");
    EXPECT_STREQ(copTypeName(0x8006), "PDU_COPT_RESTORE_PARAM");
    EXPECT_STREQ(filterTypeName(0x12), "PDU_FLT_BLOCK_UUDT");
    EXPECT_STREQ(queueModeName(2), "PDU_QUE_CIRCULAR");
    EXPECT_STREQ(combinationModeName(2), "combine DoIP entities with common GroupID");
    EXPECT_STREQ(entityTypeName(1), "node");
}

TEST(NameTables, FlagDecodersNameSetBitsInTableOrder) {
    UNUM8 create[] = {0xC0};
    EXPECT_EQ(createFlagNames({1, create}), " RawMode ChecksumMode");
    // Bytes are read from the first on, and within a byte the high bits come first. 0x60, 0x03 and
    // 0x90 have two bits set each, which gives the six names; 0x00 adds nothing. Every name brings
    // its own leading blank.
    UNUM8 tx[] = {0x60, 0x00, 0x03, 0x90};
    EXPECT_EQ(
        txFlagNames({4, tx}),
        " SUPPRESS_POS_RESP ENABLE_EXTRA_INFO WAIT_P3_MIN_ONLY CAN_29BIT_ID ISO15765_ADDR_TYPE ISO15765_FRAME_PAD");
    EXPECT_EQ(txFlagNames({1, tx}), " SUPPRESS_POS_RESP ENABLE_EXTRA_INFO");  // absent bytes name nothing
    // One, three, one and seven bits are set, matching the twelve names expected.
    UNUM8 rx[] = {0x80, 0x07, 0x01, 0xDF};
    EXPECT_EQ(rxFlagNames({4, rx}),
              " REMOTE_FRAME SPD_CHG_EVENT ECU_TIMING_CHANGE SW_CAN_HV_RX CAN_29BIT_ID ISO15765_ADDR_TYPE "
              "CAN_SEGMENTATION ISO15765_PADDING_ERROR TX_INDICATION RX_BREAK START_OF_MESSAGE TX_MSG_TYPE");
    EXPECT_EQ(lockMaskNames(3), " Physical ComParams- Physical Transmit Queue");
    // A status of 0 still yields a phrase, for the resource being free, while the other three
    // conditions are mentioned only when set, as 0xF shows.
    EXPECT_EQ(resourceStatusWords(0), " Resource not in use ");
    EXPECT_EQ(
        resourceStatusWords(0xF),
        " Resource in use  - Resource not available  - Transmit Queue is locked  - Physical ComParams are locked ");
}

TEST(ObjectIds, BuiltInTablesAnswerLookUps) {
    ObjectIdTables tables;
    EXPECT_EQ(tables.idOf(PDU_OBJT_PINTYPE, "PLUS"), PDU_ID_UNDEF);  // empty before filling
    tables.fillBuiltIns();
    EXPECT_EQ(tables.idOf(PDU_OBJT_PINTYPE, "PLUS"), 2006u);
    EXPECT_EQ(tables.idOf(PDU_OBJT_IO_CTRL, "PDU_IOCTL_READ_VBATT"), 6u);
    // Names are compared with regard to case.
    EXPECT_EQ(tables.idOf(PDU_OBJT_IO_CTRL, "pdu_ioctl_read_vbatt"), PDU_ID_UNDEF);
    // PDU_ID_UNDEF is also the answer for an unknown or null name, so a caller cannot tell these
    // cases apart by the result.
    EXPECT_EQ(tables.idOf(PDU_OBJT_IO_CTRL, "PDU_ID_UNDEF"), PDU_ID_UNDEF);
    EXPECT_EQ(tables.idOf(PDU_OBJT_PINTYPE, nullptr), PDU_ID_UNDEF);
    EXPECT_EQ(tables.nameOf(PDU_OBJT_COMPARAM, 12), "CP_P2Max");
    EXPECT_EQ(tables.nameOf(PDU_OBJT_COMPARAM, 100400), "CPM_DWEK_CANCtrlrNotify");
    EXPECT_EQ(tables.nameOf(0x1234, 12), "CP_P2Max");  // any other key reads the ComParam list
    EXPECT_EQ(tables.nameOf(PDU_OBJT_RESOURCE, 652), "ISO_15031_5_ON_SAE_J1850_PWM_PINS_2_10");
    EXPECT_EQ(tables.nameOf(PDU_OBJT_PROTOCOL, 101), "None_on_None");
    EXPECT_EQ(tables.nameOf(PDU_OBJT_BUSTYPE, 15), "IEEE_802_3");
    EXPECT_EQ(tables.nameOf(ModuleTypeKey, 1), "HARLUND ZORV");
    EXPECT_EQ(tables.nameOf(ExtraErrorKey, 0x03000001), "PDU_XTRA_ERR_INVALID_LEN");
    // An identifier missing from the list gives an empty name, whereas PDU_ID_UNDEF has a name of
    // its own.
    EXPECT_EQ(tables.nameOf(PDU_OBJT_COMPARAM, 47), "");
    EXPECT_EQ(tables.nameOf(PDU_OBJT_COMPARAM, PDU_ID_UNDEF), "PDU_ID_UNDEF");
    // The first name of an identifier stays; new pairs are learned; names are cut at 99 characters.
    tables.add(PDU_OBJT_COMPARAM, 12, "Other");
    EXPECT_EQ(tables.nameOf(PDU_OBJT_COMPARAM, 12), "CP_P2Max");
    tables.add(PDU_OBJT_PINTYPE, 77, std::string(120, 'n'));
    EXPECT_EQ(tables.nameOf(PDU_OBJT_PINTYPE, 77), std::string(99, 'n'));
    tables.add(PDU_OBJT_PINTYPE, PDU_ID_UNDEF, "never");
    EXPECT_EQ(tables.idOf(PDU_OBJT_PINTYPE, "never"), PDU_ID_UNDEF);
}

TEST_F(TraceGroup, DumpsFiftyItemsALineAndStructuresWhatFits) {
    std::vector<UNUM8> bytes(120, 0xAB);
    TraceText byteDump(trace_);
    // The field has room for 200 bytes but only 120 are in use, and only those are dumped: 50, 50
    // and 20 over three lines. Lines after the first carry blanks and "==" in place of the label.
    dumpBytes(byteDump, "value=", {200, 120, bytes.data()});
    const std::vector<std::string> byteLines = lines(byteDump);
    ASSERT_EQ(byteLines.size(), 3u);
    EXPECT_EQ(byteLines[0].rfind("value=AB ", 0), 0u);
    EXPECT_EQ(items(byteLines[0], "AB "), 50u);
    EXPECT_EQ(byteLines[1].rfind("      == AB ", 0), 0u);
    EXPECT_EQ(items(byteLines[1], "AB "), 50u);
    EXPECT_EQ(items(byteLines[2], "AB "), 20u);

    std::vector<UNUM32> longs(3, 0x1234);
    TraceText longDump(trace_);
    // 0x10003 is cut to 3, the size of the array; taken whole, it would make the dump read 65539
    // entries.
    dumpLongs(longDump, "v=", {3, 0x10003, longs.data()});  // only the low 16 bits of the length count
    EXPECT_EQ(lines(longDump), std::vector<std::string>{"v=00001234 00001234 00001234 "});

    // Twenty sessions are too long for one line. The dump breaks between structures, so the
    // "Session=10 " counts of all lines must add up to 20, with none lost at a break.
    std::vector<PDU_PARAM_STRUCT_SESS_TIMING> sessions(20, {0x10, 1, 2, 3, 4});
    TraceText structDump(trace_);
    dumpStructField(structDump, "s=", {PDU_CPST_SESSION_TIMING, 20, 20, sessions.data()});
    std::size_t total = 0;
    for (const std::string& line : lines(structDump)) {
        // The added 1 stands for the newline that lines() removed.
        EXPECT_LT(line.size() + 1, 1000u);
        total += items(line, "Session=10 ");
    }
    EXPECT_EQ(total, 20u);
    // The session number is printed in hex, 0x10 as 10, and the timings are padded with blanks to
    // a fixed width.
    EXPECT_EQ(lines(structDump)[0].rfind("s=Session=10 P2Max_high=           1 P2Max_low=           2", 0), 0u);

    TraceText other(trace_);
    // 9 is no known structure type, so the entry's layout is unknown and only the label is
    // written.
    dumpStructField(other, "x=", {static_cast<T_PDU_CPST>(9), 1, 1, sessions.data()});
    EXPECT_EQ(lines(other), std::vector<std::string>{"x="});
}
