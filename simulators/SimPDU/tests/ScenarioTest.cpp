/*
 * Feeds scenario text to parseScenario and checks either the Scenario it returns or the exact
 * message of the std::runtime_error it throws. The accepted texts cover number and status
 * spellings, defaults, directives placed before their module, and repeated lines, which replace or
 * add up depending on the directive. The refused texts fix the wording and the line number of each
 * message.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "simulators/SimPDU/Scenario.h"

using simpdu::parseScenario;

namespace {

// A module line gives handle, type id, status and a name that may contain spaces. The status can
// be a short name, the full PDU_MODST_ name or a number: 32866 reads as PDU_MODST_NOT_AVAIL. The
// vbatt line comes before module 2, so a reader that looked up handles line by line would refuse
// this text.
TEST(SimPduScenario, ReadsEveryDirective) {
    const simpdu::Scenario s = parseScenario(
        "# a comment\n"
        "\n"
        "vbatt 2 12000 12100\n"  // before its module
        "module 1 7 READY First VCI\n"
        "module 2 13400 PDU_MODST_NOT_AVAIL Second\n"
        "module 3 1 32866 Third\n"
        "ethernet 2\n"
        "lost 3\n"
        "response 22F190 62F1905657\n"
        "record /tmp/calls.txt\n"
        "status PDUConstruct 0x21\n"
        "status PDUGetComParam 12 99\n"
        "info 3 SN='42' HW=''\n"
        "conflict 5 1 6\n"
        "conflict 5 2 0x10\n"
        "burst 3000\n");
    // An assertion, because the checks below index up to modules[2] and would run past the end of
    // a shorter vector.
    ASSERT_EQ(s.modules.size(), 3u);
    EXPECT_EQ(s.modules[0].name, "First VCI");
    EXPECT_EQ(s.modules[0].typeId, 7u);
    EXPECT_EQ(s.modules[0].status, PDU_MODST_READY);
    EXPECT_TRUE(s.modules[0].vbatt.empty());
    EXPECT_EQ(s.modules[1].status, PDU_MODST_NOT_AVAIL);
    EXPECT_EQ(s.modules[1].vbatt, (std::vector<UNUM32>{12000, 12100}));
    EXPECT_TRUE(s.modules[1].ethernet);
    EXPECT_EQ(s.modules[2].status, PDU_MODST_NOT_AVAIL);
    EXPECT_TRUE(s.modules[2].lost);
    EXPECT_EQ(s.modules[2].info, "SN='42' HW=''");
    // Module 1 has no info line and so shows the default text.
    EXPECT_EQ(s.modules[0].info, "SimPDU");
    EXPECT_EQ(s.responses.at({0x22, 0xF1, 0x90}), (simpdu::Bytes{0x62, 0xF1, 0x90, 0x56, 0x57}));
    EXPECT_EQ(s.recordFile, "/tmp/calls.txt");
    // The status line for PDUConstruct has no id, so it holds for whatever id is asked; 5 is
    // arbitrary. The assertion keeps the next line from dereferencing null.
    ASSERT_NE(s.forcedStatus("PDUConstruct", 5), nullptr);
    EXPECT_EQ(*s.forcedStatus("PDUConstruct", 5), PDU_ERR_SHARING_VIOLATION);
    ASSERT_NE(s.forcedStatus("PDUGetComParam", 12), nullptr);
    EXPECT_EQ(*s.forcedStatus("PDUGetComParam", 12), 99u);
    // With an id given, the status holds for that id alone: 12 matches, 13 gets null.
    EXPECT_EQ(s.forcedStatus("PDUGetComParam", 13), nullptr);
    // Both conflict lines name resource 5, so they share one map entry and append to its list in
    // file order.
    ASSERT_EQ(s.conflicts.size(), 1u);
    const std::vector<simpdu::ResourceConflict>& conflicts = s.conflicts.at(5);
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].hMod, 1u);
    EXPECT_EQ(conflicts[0].resourceId, 6u);
    EXPECT_EQ(conflicts[1].hMod, 2u);
    EXPECT_EQ(conflicts[1].resourceId, 16u);
    EXPECT_EQ(s.burst, 3000u);
}

// Outputs are kept per module and I/O control id, and a later line replaces an earlier one: id 15
// is first 0xAB, then 1. Module 2 has no ioctl line and stays empty.
TEST(SimPduScenario, IoCtlOutputsPerModule) {
    const simpdu::Scenario s = parseScenario(
        "ioctl 1 15 0xAB\n"  // before its module
        "module 1 1 READY A\n"
        "module 2 1 READY B\n"
        "ioctl 1 8 5000\n"
        "ioctl 1 15 1\n");  // the last line holds
    EXPECT_EQ(s.modules[0].ioctlOutputs, (std::map<UNUM32, UNUM32>{{8, 5000}, {15, 1}}));
    EXPECT_TRUE(s.modules[1].ioctlOutputs.empty());
}

// Messages quote the offending token as written, such as -0x8001, and count lines from 1. A handle
// without a module is reported at the line that uses it, even though modules may be declared
// later. The range cases sit just outside the limits: 256 for UNUM8, and -0x8001, which is -32769,
// for SNUM16.
TEST(SimPduScenario, RefusesBadLinesWithTheirNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"module 1 1 READY\n", "line 1: missing module name"},
        {"module x 1 READY A\n", "line 1: not a number: x"},
        {"module 1 1 BUSY A\n", "line 1: not a number: BUSY"},
        {"module 1 1 READY A\nmodule 1 2 READY B\n", "line 2: module handle used twice"},
        {"module 4294967295 1 READY A\n", "line 1: reserved module handle"},
        {"vbatt 1\nmodule 1 1 READY A\n", "line 1: missing voltage"},
        {"module 1 1 READY A\nethernet 2\n", "line 2: no module 2"},
        {"module 1 1 READY A\nlost 1 now\n", "line 2: unexpected text after the module handle"},
        {"module 1 1 READY A\nioctl 1 6 12000\n", "line 2: I/O control 6 takes no output from the scenario"},
        {"module 1 1 READY A\nioctl 1 24 1\n", "line 2: I/O control 24 takes no output from the scenario"},
        {"module 1 1 READY A\nioctl 1 8\n", "line 2: missing output value"},
        {"module 1 1 READY A\nioctl 1 8 1 2\n", "line 2: unexpected text after the output value"},
        {"module 1 1 READY A\nioctl 1 8 -1\n", "line 2: not a number: -1"},
        {"module 1 1 READY A\nioctl 2 8 1\n", "line 2: no module 2"},
        {"response 2 62\n", "line 1: odd number of hex digits: 2"},
        {"response 2G 62\n", "line 1: not hex: 2G"},
        {"response 22\n", "line 1: missing response"},
        {"speed 1\n", "line 1: unknown directive speed"},
        {"status PDUConnect\n", "line 1: expected [<id>] <status>"},
        {"status PDUIoCtl 1 2 3\n", "line 1: expected [<id>] <status>"},
        {"status PDUConnect busy\n", "line 1: not a number: busy"},
        {"comparam 1 12\n", "line 1: missing data type"},
        {"comparam 1 12 FLOAT 1\n", "line 1: unknown data type FLOAT"},
        {"comparam 1 12 UNUM8\n", "line 1: expected one value"},
        {"comparam 1 12 UNUM8 1 2\n", "line 1: expected one value"},
        {"comparam 1 12 UNUM8 256\n", "line 1: 256 does not fit UNUM8"},
        {"comparam 1 12 UNUM8 -1\n", "line 1: -1 does not fit UNUM8"},
        {"comparam 1 12 SNUM16 -0x8001\n", "line 1: -0x8001 does not fit SNUM16"},
        {"comparam 1 12 BYTEFIELD 1 0x100\n", "line 1: 0x100 does not fit BYTEFIELD"},
        {"comparam 1 12 UNUM32 12ab\n", "line 1: not a number: 12ab"},
        {"conflict 5 1\n", "line 1: missing conflicting resource id"},
        {"conflict 5 1 6 7\n", "line 1: unexpected text after the conflicting resource"},
    };
    // ADD_FAILURE doesn't end the test, so one wrongly accepted text still lets the remaining
    // cases run; its message shows which text it was.
    for (const auto& c : cases) {
        try {
            parseScenario(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

// Values of each type are held as UNUM32, with signed ones sign-extended: -128 as SNUM8 becomes
// 0xFFFFFF80, and -2 as SNUM16 becomes 0xFFFFFFFE. The maximum length is the number of values for
// a field type, 3 for the BYTEFIELD here and 0 for the empty LONGFIELD, and stays 0 for single
// values.
TEST(SimPduScenario, ComParamValuesPerLinkForEveryDataType) {
    const simpdu::Scenario s = parseScenario(
        "comparam 1 10 UNUM8 0xFF\n"
        "comparam 1 11 SNUM8 -128\n"
        "comparam 1 12 PDU_PT_UNUM16 65535\n"
        "comparam 1 13 SNUM16 -2\n"
        "comparam 1 14 UNUM32 0xFFFFFFFF\n"
        "comparam 1 15 SNUM32 -2147483648\n"
        "comparam 1 16 BYTEFIELD 1 0x22 3\n"
        "comparam 1 17 LONGFIELD\n"
        "comparam 2 10 UNUM8 1\n"
        "comparam 2 10 UNUM8 2\n");  // the last value of an id holds
    const struct {
        UNUM32 id;
        T_PDU_PT type;
        std::vector<UNUM32> values;
        UNUM32 maxLength;
    } expected[] = {
        {10, PDU_PT_UNUM8, {0xFF}, 0},           {11, PDU_PT_SNUM8, {0xFFFFFF80}, 0},
        {12, PDU_PT_UNUM16, {0xFFFF}, 0},        {13, PDU_PT_SNUM16, {0xFFFFFFFE}, 0},
        {14, PDU_PT_UNUM32, {0xFFFFFFFF}, 0},    {15, PDU_PT_SNUM32, {0x80000000}, 0},
        {16, PDU_PT_BYTEFIELD, {1, 0x22, 3}, 3}, {17, PDU_PT_LONGFIELD, {}, 0},
    };
    ASSERT_EQ(s.linkParams.size(), 2u);
    const auto& first = s.linkParams.at(1);
    // Equal sizes, together with the lookup of each expected id below, rule out extra parameters
    // on the link.
    ASSERT_EQ(first.size(), std::size(expected));
    for (const auto& e : expected) {
        const simpdu::ParamValue& value = first.at(e.id);
        EXPECT_EQ(value.id, e.id);
        EXPECT_EQ(value.type, e.type) << e.id;
        // The directive has no place for a class, so each parameter gets PDU_PC_COM.
        EXPECT_EQ(value.paramClass, PDU_PC_COM) << e.id;
        EXPECT_EQ(value.values, e.values) << e.id;
        EXPECT_EQ(value.maxLength, e.maxLength) << e.id;
    }
    // Link 2 reuses id 10 with its own value, which leaves the 0xFF of link 1 untouched.
    EXPECT_EQ(s.linkParams.at(2).at(10).values, std::vector<UNUM32>{2});
}

}  // namespace
