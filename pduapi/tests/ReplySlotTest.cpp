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
    slot.begin(GetComParam, 12, milliseconds(300));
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
        slot.begin(GetComParam, 999, milliseconds(c.answers ? 5000 : 50));
        slot.deliver(GetComParam, c.reply);
        const std::optional<Bytes> got = slot.wait();
        if (c.answers) {
            EXPECT_EQ(got.value_or(Bytes{}), c.reply);
        } else {
            EXPECT_FALSE(got);
        }
    }
}
