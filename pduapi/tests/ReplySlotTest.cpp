// The command slot's matching of 0x4311 replies while the reply of an earlier call that gave up
// waiting (for ComParam 12) may still come.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "pduapi/ReplySlot.h"

using namespace zorvpdu;
using std::chrono::milliseconds;

namespace {

constexpr uint16_t GetComParam = 0x4311;

// A reply payload: the failure flag and status, then, when id is given, a parameter header.
Bytes reply(uint8_t failure, uint32_t status, std::optional<uint32_t> id) {
    PayloadWriter out;
    out.u8(failure).u32(status);
    if (id) out.u32(0x1200).u32(*id).u32(0x105).u32(1).u32(150);
    return out.take();
}

// The call for ComParam 12 gives up waiting: its reply is expected late.
void timeOutFor12(ReplySlot& slot) {
    ASSERT_TRUE(slot.begin(GetComParam, 12, milliseconds(300)));
    slot.sent(1);
    ASSERT_FALSE(slot.wait());
}

}  // namespace

TEST(ReplySlotLateComParam, ACallForAnotherComParamGetsItsOwnReplyAndNoOther) {
    const struct {
        const char* name;
        Bytes reply;
        bool answers;  // the call for 999
    } cases[] = {
        {"failure naming no ComParam", reply(1, 0x63, std::nullopt), true},
        {"failure naming 999", reply(1, 0x63, 999), true},
        {"success naming 999", reply(0, 0, 999), true},
        {"failure naming 12", reply(1, 0x63, 12), false},
        {"success naming 12", reply(0, 0, 12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySlot slot;
        timeOutFor12(slot);
        ASSERT_TRUE(slot.begin(GetComParam, 999, milliseconds(c.answers ? 5000 : 50)));
        slot.sent(2);
        EXPECT_TRUE(slot.deliver(GetComParam, c.reply, 3));
        const std::optional<Bytes> got = slot.wait();
        if (c.answers) {
            EXPECT_EQ(got.value_or(Bytes{}), c.reply);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

// A reply line is the waiting call's only when it began to arrive after the call's request went
// out and has the call's code; anything else matches nothing (the connection must end), also the
// same reply a second time.
TEST(ReplySlotMatching, AReplyIsTakenOnlyByTheCallWhoseRequestWentOutBeforeIt) {
    constexpr uint16_t Timestamp = 0x420c;
    const struct {
        const char* name;
        uint64_t sent;  // the stamp of the request, 0 when it has not gone out
        uint64_t line;  // the stamp of the line
        uint16_t code;
        bool answers;
    } cases[] = {
        {"after the request", 10, 11, Timestamp, true},
        {"before the request went out", 0, 11, Timestamp, false},
        {"received before the request", 10, 9, Timestamp, false},
        {"another code", 10, 11, 0x420e, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySlot slot;
        ASSERT_TRUE(slot.begin(Timestamp, std::nullopt, milliseconds(c.answers ? 5000 : 50)));
        if (c.sent) slot.sent(c.sent);
        EXPECT_EQ(slot.deliver(c.code, reply(0, 0, std::nullopt), c.line), c.answers);
        EXPECT_EQ(slot.wait().has_value(), c.answers);
        EXPECT_FALSE(slot.deliver(c.code, reply(0, 0, std::nullopt), c.line + 1)) << "the same reply again";
    }
}

// The reply of a call that gave up stays expected however late it comes; a later call of the code
// waits for it at most its own timeout before it sends.
TEST(ReplySlotMatching, ALateReplyIsExpectedUntilItComes) {
    constexpr uint16_t Timestamp = 0x420c;
    ReplySlot slot;
    ASSERT_TRUE(slot.begin(Timestamp, std::nullopt, milliseconds(1)));
    slot.sent(5);
    ASSERT_FALSE(slot.wait());
    for (int call = 0; call < 3; ++call) EXPECT_FALSE(slot.begin(Timestamp, std::nullopt, milliseconds(30)));
    EXPECT_TRUE(slot.begin(0x420e, std::nullopt, milliseconds(30)));  // another code sends at once
    slot.abandon();
    EXPECT_TRUE(slot.deliver(Timestamp, reply(0, 0, std::nullopt), 6));  // the late one: discarded
    ASSERT_TRUE(slot.begin(Timestamp, std::nullopt, milliseconds(5000)));
    slot.sent(8);
    EXPECT_FALSE(slot.deliver(Timestamp, reply(0, 0, std::nullopt), 7)) << "the late one again";
    EXPECT_TRUE(slot.deliver(Timestamp, reply(0, 0, std::nullopt), 9));
    EXPECT_TRUE(slot.wait());
}
