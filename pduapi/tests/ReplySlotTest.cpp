// The command slot's matching of replies while replies of earlier calls that gave up waiting (or
// could not wait) may still come.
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

// A late 0x4311 reply may be a refusal, which names no ComParam: a call for another ComParam
// waits for it before it sends, then gets its own reply, also its own refusal.
TEST(ReplySlotLateComParam, ACallForAnotherComParamWaitsForTheLateReplyAndGetsOnlyItsOwn) {
    const struct {
        const char* name;
        Bytes late;  // what comes for the call for 12
    } cases[] = {
        {"refusal naming no ComParam", reply(1, 0x63, std::nullopt)},
        {"refusal naming 12", reply(1, 0x63, 12)},
        {"success naming 12", reply(0, 0, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplySlot slot;
        timeOutFor12(slot);
        EXPECT_FALSE(slot.begin(GetComParam, 999, milliseconds(30))) << "sent while 12's reply may come";
        EXPECT_TRUE(slot.deliver(GetComParam, c.late, 2));  // 12's: discarded
        ASSERT_TRUE(slot.begin(GetComParam, 999, milliseconds(5000)));
        slot.sent(3);
        const Bytes own = reply(1, 0x63, std::nullopt);
        EXPECT_TRUE(slot.deliver(GetComParam, own, 4));
        EXPECT_EQ(slot.wait().value_or(Bytes{}), own);
    }
    // A reply naming another ComParam than the late one's and the waiting call's matches nothing.
    ReplySlot slot;
    timeOutFor12(slot);
    EXPECT_FALSE(slot.deliver(GetComParam, reply(0, 0, 999), 2));
}

// Calls that cannot be answered while they wait (made on the reader thread) leave their replies
// expected late, in order, without waiting for those before them; the replies are taken as they
// come, the ComParam's by id, and a later call sends once all came. The late replies kept are
// bounded: beyond the bound a call sends nothing.
TEST(ReplySlotUnanswered, RepliesOfCallsThatCouldNotWaitAreTakenInOrderWhenTheyCome) {
    const struct {
        const char* name;
        std::optional<uint32_t> first, second;  // the ComParams asked (none: PDUGetTimestamp)
        Bytes replies[2];                        // in the order they come
    } cases[] = {
        {"timestamps", std::nullopt, std::nullopt, {reply(0, 0, std::nullopt), reply(0, 0, std::nullopt)}},
        {"refusal first", 9999, 12, {reply(1, 0x63, std::nullopt), reply(0, 0, 12)}},
        {"other id first", 9999, 12, {reply(0, 0, 12), reply(1, 0x63, std::nullopt)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t code = c.first ? GetComParam : 0x420c;
        ReplySlot slot;
        uint64_t stamp = 0;
        for (const auto& id : {c.first, c.second}) {
            ASSERT_TRUE(slot.beginUnanswered(code, id));
            ASSERT_TRUE(slot.sent(++stamp));
            EXPECT_FALSE(slot.wait());
        }
        for (const Bytes& late : c.replies) EXPECT_TRUE(slot.deliver(code, late, ++stamp));
        EXPECT_FALSE(slot.deliver(code, c.replies[1], ++stamp)) << "one more";
        EXPECT_TRUE(slot.begin(code, c.first, milliseconds(0))) << "no late reply left";
        slot.abandon();
    }
    ReplySlot slot;
    int kept = 0;
    for (; kept < 1000 && slot.beginUnanswered(0x420c, std::nullopt); ++kept) {
        ASSERT_TRUE(slot.sent(static_cast<uint64_t>(kept) + 1));
        slot.wait();
    }
    EXPECT_GT(kept, 1);
    EXPECT_LT(kept, 1000);
    for (int i = 0; i < kept; ++i) EXPECT_TRUE(slot.deliver(0x420c, reply(0, 0, std::nullopt), 2000 + i));
}

// A closed slot (its connection ended, or its link record went) sends nothing.
TEST(ReplySlotMatching, AClosedSlotSendsNothing) {
    ReplySlot slot;
    slot.close();
    ASSERT_TRUE(slot.begin(0x420c, std::nullopt, milliseconds(5000)));
    EXPECT_FALSE(slot.sent(1));
    slot.abandon();
    slot.reopen();
    ASSERT_TRUE(slot.begin(0x420c, std::nullopt, milliseconds(5000)));
    EXPECT_TRUE(slot.sent(2));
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
