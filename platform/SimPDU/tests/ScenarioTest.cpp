/*
 * Checks parseScenario, which turns a line-based text into a Scenario or throws a runtime_error
 * naming the first bad line. One test feeds it a text with all kinds of directives and inspects
 * the result; the other runs through faulty texts and compares the exact messages.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/SimPDU/Scenario.h"

using simpdu::parseScenario;

namespace {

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
        "status PDUGetComParam 12 99\n");
    ASSERT_EQ(s.modules.size(), 3u);
    EXPECT_EQ(s.modules[0].name, "First VCI");
    EXPECT_EQ(s.modules[0].typeId, 7u);
    EXPECT_EQ(s.modules[0].status, PDU_MODST_READY);
    EXPECT_TRUE(s.modules[0].vbatt.empty());
    EXPECT_EQ(s.modules[1].status, PDU_MODST_NOT_AVAIL);
    // The voltages came before their module's line, so directives are matched to modules by
    // handle, whatever their order.
    EXPECT_EQ(s.modules[1].vbatt, (std::vector<UNUM32>{12000, 12100}));
    EXPECT_TRUE(s.modules[1].ethernet);
    // A status can be a number instead of a name: 32866 is 0x8062, the value of this constant.
    EXPECT_EQ(s.modules[2].status, PDU_MODST_NOT_AVAIL);
    EXPECT_TRUE(s.modules[2].lost);
    EXPECT_EQ(s.responses.at({0x22, 0xF1, 0x90}), (simpdu::Bytes{0x62, 0xF1, 0x90, 0x56, 0x57}));
    EXPECT_EQ(s.recordFile, "/tmp/calls.txt");
    // A status line without an id applies to any id, here 5. With an id it applies to that one
    // alone, so 12 gives 99 and 13 gives null.
    ASSERT_NE(s.forcedStatus("PDUConstruct", 5), nullptr);
    EXPECT_EQ(*s.forcedStatus("PDUConstruct", 5), PDU_ERR_SHARING_VIOLATION);
    ASSERT_NE(s.forcedStatus("PDUGetComParam", 12), nullptr);
    EXPECT_EQ(*s.forcedStatus("PDUGetComParam", 12), 99u);
    EXPECT_EQ(s.forcedStatus("PDUGetComParam", 13), nullptr);
}

TEST(SimPduScenario, RefusesBadLinesWithTheirNumber) {
    // The number in a message is that of the offending line: an unknown or repeated handle is
    // reported at the directive using it, not at the module defined earlier.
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
        {"response 2 62\n", "line 1: odd number of hex digits: 2"},
        {"response 2G 62\n", "line 1: not hex: 2G"},
        {"response 22\n", "line 1: missing response"},
        {"speed 1\n", "line 1: unknown directive speed"},
        {"status PDUConnect\n", "line 1: expected [<id>] <status>"},
        {"status PDUIoCtl 1 2 3\n", "line 1: expected [<id>] <status>"},
        {"status PDUConnect busy\n", "line 1: not a number: busy"},
    };
    for (const auto& c : cases) {
        try {
            parseScenario(c.text);
            // Reached when nothing was thrown. An exception that is not a runtime_error passes the
            // catch and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

}  // namespace
