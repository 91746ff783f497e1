// The VCI runtime's records, serial texts, packed values and status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KydExtension/NurvAPI.h"
#include "KydExtension/NurvDLL.h"
#include "KydExtension/NurvRecords.h"

namespace {

using namespace kyd;

// Leading white space and a sign are accepted, and reading stops at the first character that is no
// digit. The range is 32 bits whatever the width of long on the platform, and a minus wraps: "-1"
// gives 4294967296 - 1 = 4294967295.
TEST(VciSerialText, ConvertsAsStoulWithThirtyTwoBits) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    for (const Case& c : std::vector<Case>{{"1234", 1234},
                                           {" 12", 12},
                                           {"+12", 12},
                                           {"12abc", 12},
                                           {"\t007", 7},
                                           {"4294967295", 4294967295u},
                                           {"-1", 4294967295u}})
        EXPECT_EQ(ParseSerial(c.text), c.value) << c.text;
    // None of these has a digit where the number should start, even after white space or a sign.
    for (const char* text : {"abc", "", " ", "+", "-x", "x12"}) {
        try {
            ParseSerial(text);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoul argument") << text;
        }
    }
    // The first is 2^32, one above the greatest value. The last shows that the digits are checked
    // before the sign is applied: wrapped, it would have been 0.
    for (const char* text : {"4294967296", "99999999999999999999999", "-4294967296"}) {
        try {
            ParseSerial(text);
            ADD_FAILURE() << text;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoul argument out of range") << text;
        }
    }
}

TEST(VciPackedValues, VersionAndDateTexts) {
    // One number per byte, highest first: 0x02, 0x10, 0x03, 0x75 give 2, 16, 3, 117.
    EXPECT_EQ(FormatVersion(0x02100375), "2.16.3.117");
    // The top byte counts years from 1970: 0x34 is 52, so 2022. Then come 0x0C = 12 and 0x05 = 5,
    // printed in reverse order. The lowest byte, FF here and 00 in the next check, does not affect
    // the text.
    EXPECT_EQ(FormatDate(0x340C05FF), "5-12-2022");
    // The same value as decimal text, "873202944".
    EXPECT_EQ(FormatDateText(std::to_string(0x340C0500)), "5-12-2022");
    EXPECT_THROW(FormatDateText("soon"), std::invalid_argument);
}

TEST(VciStatusTexts, ListedAndUnknown) {
    EXPECT_EQ(NurvErrorText(0x50002003), "The VCI cannot be located in the list of detected VCIs");
    EXPECT_EQ(NurvErrorText(0x5000F005),
              "The VCI is configured for P2P_AP operation and has not been paired with the PC");
    // A code that is not listed gets a general text instead of an exception.
    EXPECT_EQ(NurvErrorText(0x50009999), "Unknown NURV Error");
    // Status 0 means success.
    EXPECT_NO_THROW(NurvAPI::checkError(0));
}

// The flag is a parameter, so both keys can be checked in one process. IsWow64 takes none, and the
// test expects false for its own process.
TEST(VciRuntimeKey, WowBranchOnlyForAThirtyTwoBitProcessOnSixtyFourBitWindows) {
    EXPECT_EQ(NurvRuntimeKey(false), "SOFTWARE\\Harlund\\NURV-VCI\\TOLQ\\RT Support");
    EXPECT_EQ(NurvRuntimeKey(true), "SOFTWARE\\WOW6432Node\\Harlund\\NURV-VCI\\TOLQ\\RT Support");
    EXPECT_FALSE(IsWow64());
}

// A record buffer with a list header whose entries follow it.
std::vector<unsigned char> listBuffer(std::uint32_t count, std::size_t entrySize, std::size_t entries) {
    // The count a header claims and the entries really allocated are separate arguments, so a test
    // can build a list that promises more than it holds.
    std::vector<unsigned char> buffer(sizeof(NurvList) + entries * entrySize, 0);
    // The header points into the vector's own storage. Returning the vector keeps that storage,
    // but a copy would still point into the original.
    const NurvList header{count, 0, buffer.data() + sizeof(NurvList)};
    std::memcpy(buffer.data(), &header, sizeof header);
    return buffer;
}

TEST(VciRecords, ReadInsideTheBufferOrFail) {
    auto modules = listBuffer(1, NurvModuleEntrySize, 1);
    // The second word is read as the serial and the third as the interface id.
    const std::uint32_t words[4] = {1, 1234, 2, 7};
    std::memcpy(modules.data() + sizeof(NurvList), words, sizeof words);
    const auto read = ReadModuleIds(modules.data(), modules.size());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].serial, 1234u);
    EXPECT_EQ(read[0].interfaceId, 2u);
    EXPECT_THROW(ReadModuleIds(modules.data(), modules.size() - 1), std::runtime_error);  // entry cut
    EXPECT_THROW(ReadModuleIds(modules.data(), 8), std::runtime_error);                   // below the header

    auto apps = listBuffer(1, NurvPcAppEntrySize, 1);
    // With all 256 bytes filled, the reader has to stop at the end of the field rather than look
    // for a terminator.
    std::memset(apps.data() + sizeof(NurvList), 'A', 256);  // name without NUL
    EXPECT_EQ(ReadPcApps(apps.data(), apps.size())[0].name, std::string(256, 'A'));
    // Claims 2147483647 entries with room for one, so the count has to be checked against the
    // buffer's size before entries are read.
    auto tooMany = listBuffer(0x7FFFFFFF, NurvPcAppEntrySize, 1);
    EXPECT_THROW(ReadPcApps(tooMany.data(), tooMany.size()), std::runtime_error);
    auto outside = listBuffer(1, NurvVciAppEntrySize, 1);
    // The count fits the buffer, but the entries are said to start right behind its end: the
    // pointer needs a check of its own.
    const NurvList elsewhere{1, 0, outside.data() + outside.size()};
    std::memcpy(outside.data(), &elsewhere, sizeof elsewhere);
    EXPECT_THROW(ReadVciApps(outside.data(), outside.size()), std::runtime_error);

    std::vector<unsigned char> info(NurvModuleInfoSize, 0);
    // The zeros around the seven characters end the alias.
    std::memcpy(info.data() + NurvModuleInfoAliasOffset, "Bay1234", 7);
    EXPECT_EQ(ReadModuleInfo(info.data(), info.size()).alias, "Bay1234");
    EXPECT_THROW(ReadModuleInfo(info.data(), info.size() - 1), std::runtime_error);
    // No buffer at all must give the same kind of exception, not a read through null.
    EXPECT_THROW(ReadVersionBlock(nullptr, 0), std::runtime_error);
}

// A runtime whose size query answers `announced` for the module list; counts the filling calls.
class OversizedRuntime : public NurvDLLInterface {
public:
    explicit OversizedRuntime(std::uint32_t announced) : announced_(announced) {}
    // A null buffer is the size query, any other a request to fill it. Both succeed with the
    // announced size, so a refusal has to come from NurvAPI itself.
    NurvStatus GetModuleIds(std::uint32_t* size, unsigned char* buffer) override {
        if (buffer) ++fills;
        *size = announced_;
        return 0;
    }
    // The other calls just succeed, with size 0 where they report one, to keep them out of the
    // result.
    NurvStatus Construct() override { return 0; }
    NurvStatus Destruct() override { return 0; }
    NurvStatus Connect(std::uint32_t, std::uint32_t, NurvHandle*) override { return 0; }
    NurvStatus Connect_2(std::uint32_t, std::uint32_t, NurvHandle*, char*) override { return 0; }
    NurvStatus Disconnect(NurvHandle) override { return 0; }
    NurvStatus GetVersionInformation_2(NurvHandle, std::uint32_t, std::uint32_t* size, unsigned char*) override {
        *size = 0;
        return 0;
    }
    NurvStatus GetAppsPC(std::uint32_t* size, unsigned char*) override {
        *size = 0;
        return 0;
    }
    NurvStatus GetAppsVCI(NurvHandle, std::uint32_t, std::uint32_t, std::uint32_t* size, unsigned char*) override {
        *size = 0;
        return 0;
    }
    NurvStatus SetEventCallback(NurvHandle, std::uint32_t, NurvEventCallback, void*) override { return 0; }
    NurvStatus GetModuleInfo_4(std::uint32_t, std::uint32_t* size, unsigned char*) override {
        *size = 0;
        return 0;
    }
    NurvStatus SetConfigItems(NurvHandle, const NurvConfigItemList*) override { return 0; }

    int fills = 0;

private:
    std::uint32_t announced_;
};

TEST(VciRuntimeAnswers, AnAnnouncedSizeBeyondTheCapIsRefusedBeforeAnyBuffer) {
    // The cap is 16 << 20 = 16777216 bytes: the first value is one byte above it, the second the
    // greatest a 32-bit size can hold.
    for (const std::uint32_t announced : {(16u << 20) + 1, 0xFFFFFFFFu}) {
        auto runtime = std::make_shared<OversizedRuntime>(announced);
        NurvAPI api(runtime);
        try {
            api.getModules();
            ADD_FAILURE() << announced;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "The VCI runtime announced an answer of " + std::to_string(announced) +
                                                 " bytes, more than 16777216");
        }
        // No filling call was made, so the size was refused straight after the query.
        EXPECT_EQ(runtime->fills, 0) << announced;
    }
}

}  // namespace
