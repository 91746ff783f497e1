// "GetLog" with clearing: what it deletes is what it sent and the older lines it passed over,
// whatever is logged while its batches go out, and nothing when a batch did not reach the page;
// two clearing reads of one log never overlap.
#include "RuntimeLibrary/LogCtrl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/RecordingCommands.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using vormtest::mapOf;

namespace {

// Records the responses and runs a step after each "Progress", while "GetLog" is still sending.
class HookedCommands : public vormtest::RecordingCommands {
public:
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override {
        RecordingCommands::sendResponse(type, name, id, value);
        if (onProgress && type == vormextension::Progress) onProgress();
    }
    std::function<void()> onProgress;
};

class LogCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, log_.string(), Vorm::CLog::OpenMode::Replace));
        Vorm::CLog::ReportingLevel(Vorm::logAPP, Vorm::logTRACE);
    }
    void TearDown() override { Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, ""); }

    // The answer of a request, or "Fail: " and the failure's text.
    std::string call(const std::string& request, const COtxValue& parameters, long long id = 1) {
        try {
            return controller_->Command(request, COtxInt(id), parameters).String();
        } catch (const std::exception& e) {
            return std::string("Fail: ") + e.what();
        }
    }
    // Every line that the "Progress" responses of request id carried, in order.
    std::vector<std::string> sentLines(long long id) const {
        std::vector<std::string> lines;
        for (const auto& r : commands_->responses()) {
            if (r.type != vormextension::Progress || !(r.id == COtxInt(id))) continue;
            const std::string text = r.value.String();
            for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
                end = text.find('\n', start);
                lines.push_back(text.substr(start, end - start));
            }
        }
        return lines;
    }
    // The messages of the lines (after the line's source), in order.
    static std::vector<std::string> messages(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const std::string& line : lines) {
            const std::size_t at = line.find(":test:");
            if (at != std::string::npos) result.push_back(line.substr(at + 6));
        }
        return result;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::string text = vormtest::readFile(log_);
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    vormtest::TempDir dir_;
    const std::filesystem::path log_ = dir_ / "app.log";
    std::shared_ptr<HookedCommands> commands_ = std::make_shared<HookedCommands>();
    std::shared_ptr<vorm::LogCtrl> controller_ = std::make_shared<vorm::LogCtrl>(commands_, false);
};

void logLine(const std::string& text) { VORM_LOG(Vorm::logERROR, "test") << text; }

TEST_F(LogCtrlTest, LinesLoggedWhileGetLogSendsStayForTheNextGetLog) {
    // The last line before "GetLog" reads is its own trace line.
    const struct {
        const char* name;
        COtxValue maxEntries;
        std::vector<std::string> sent;  // of the lines logged before
    } cases[] = {
        {"whole log", COtxInt(-1), {"before 0", "before 1", "before 2", "before 3"}},
        {"last lines", COtxInt(3), {"before 2", "before 3"}},
        {"more lines than logged", COtxInt(50), {"before 0", "before 1", "before 2", "before 3"}},
        {"no lines", COtxInt(0), {}},
    };
    long long id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vorm::CLog::Clear(Vorm::logAPP);
        for (int i = 0; i < 4; ++i) logLine("before " + std::to_string(i));
        int during = 0;
        commands_->onProgress = [&] { logLine("during " + std::to_string(during++)); };
        ASSERT_EQ(call("GetLog",
                       mapOf({{"subSystem", COtxString("APP")},
                              {"logEntries", COtxInt(1)},
                              {"logLength", COtxInt(-1)},
                              {"maxEntries", c.maxEntries}}),
                       ++id),
                  "GetLog");
        commands_->onProgress = nullptr;
        EXPECT_EQ(messages(sentLines(id)), c.sent);
        // The lines passed over are gone with those sent.
        std::vector<std::string> kept;
        for (int i = 0; i < during; ++i) kept.push_back("during " + std::to_string(i));
        ASSERT_EQ(during > 0, !c.sent.empty());
        EXPECT_EQ(messages(logLines()), kept);

        // The next "GetLog" sends what was kept, once.
        ASSERT_EQ(call("GetLog", mapOf({{"subSystem", COtxString("APP")}, {"logLength", COtxInt(-1)}}), ++id),
                  "GetLog");
        EXPECT_EQ(messages(sentLines(id)), kept);
        EXPECT_EQ(logLines(), std::vector<std::string>{});
    }
}

// While a clearing "GetLog" sends, another "GetLog" of that log is refused at once: it would
// send the same lines again, or read lines while they are being moved. "GetLog"s that only read
// go on side by side.
TEST_F(LogCtrlTest, AnotherGetLogIsRefusedWhileAClearingOneSends) {
    const COtxValue clearing = mapOf({{"subSystem", COtxString("APP")}, {"logEntries", COtxInt(1)}});
    const COtxValue reading =
        mapOf({{"subSystem", COtxString("APP")}, {"logEntries", COtxInt(1)}, {"clear", COtxBool(false)}});
    const std::vector<std::string> all = {"line 0", "line 1", "line 2"};
    const std::string busy = "Fail: The log APP is being read by another request";
    const struct {
        const char* name;
        bool outerClears;
        bool innerClears;
        std::string innerAnswer;
    } cases[] = {
        {"clearing, then clearing", true, true, busy},
        {"clearing, then reading", true, false, busy},
        {"reading, then clearing", false, true, busy},
        {"reading, then reading", false, false, "GetLog"},
    };
    long long id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vorm::CLog::Clear(Vorm::logAPP);
        for (int i = 0; i < 3; ++i) logLine("line " + std::to_string(i));
        const long long outer = ++id;
        const long long inner = ++id;
        std::string innerAnswer;
        bool entered = false;
        commands_->onProgress = [&] {
            if (!std::exchange(entered, true)) innerAnswer = call("GetLog", c.innerClears ? clearing : reading, inner);
        };
        ASSERT_EQ(call("GetLog", c.outerClears ? clearing : reading, outer), "GetLog");
        commands_->onProgress = nullptr;
        EXPECT_EQ(innerAnswer, c.innerAnswer);
        EXPECT_EQ(messages(sentLines(outer)), all);
        EXPECT_EQ(messages(sentLines(inner)), c.innerAnswer == busy ? std::vector<std::string>{} : all);
        EXPECT_EQ(messages(logLines()), c.outerClears ? std::vector<std::string>{} : all);
    }
}

// 300 lines and "maxEntries" 100: the 100 newest are sent and the 200 older ones deleted with
// them, so that later "GetLog"s send only what was logged since, in the order it was logged.
TEST_F(LogCtrlTest, LaterGetLogsSendWhatWasLoggedSinceInOrder) {
    for (int i = 0; i < 300; ++i) logLine("line " + std::to_string(i));
    const auto getLog = [&](long long id, int maxEntries) {
        EXPECT_EQ(call("GetLog",
                       mapOf({{"subSystem", COtxString("APP")},
                              {"logLength", COtxInt(-1)},
                              {"logEntries", COtxInt(30)},
                              {"maxEntries", COtxInt(maxEntries)}}),
                       id),
                  "GetLog");
        return messages(sentLines(id));
    };
    // The last line each reads is its own trace line.
    std::vector<std::string> expected;
    for (int i = 201; i < 300; ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(getLog(1, 100), expected);
    for (int i = 300; i < 360; ++i) logLine("line " + std::to_string(i));
    expected.clear();
    for (int i = 341; i < 360; ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(getLog(2, 20), expected);
    logLine("line 360");
    EXPECT_EQ(getLog(3, -1), std::vector<std::string>{"line 360"});
    EXPECT_EQ(messages(logLines()), std::vector<std::string>{});
}

// A batch that did not reach the page (the link ended: its send failed, at once or when what was
// held back was written) ends "GetLog" at once, and nothing is deleted: the next "GetLog" sends
// every line again. Without clearing it ends all the same.
TEST_F(LogCtrlTest, GetLogWhoseBatchDidNotReachThePageDeletesNothing) {
    const struct {
        const char* name;
        bool clear;
        std::function<bool(bool, std::size_t)> delivery;  // from the responses of the request
        std::size_t sent;  // lines sent before "GetLog" ends
        std::string answer;
    } cases[] = {
        {"delivered", true, nullptr, 100, "GetLog"},
        {"second send failed", true, [](bool, std::size_t sent) { return sent < 2; }, 20, "Fail: " + vorm::NotDeliveredText},
        {"first send failed", true, [](bool, std::size_t) { return false; }, 10, "Fail: " + vorm::NotDeliveredText},
        {"held back, failed when written", true, [](bool flush, std::size_t) { return !flush; }, 100,
         "Fail: " + vorm::NotDeliveredText},
        {"second send failed, no clearing", false, [](bool, std::size_t sent) { return sent < 2; }, 20,
         "Fail: " + vorm::NotDeliveredText},
    };
    long long id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vorm::CLog::Clear(Vorm::logAPP);
        std::vector<std::string> logged;
        for (int i = 0; i < 100; ++i) {
            logged.push_back("line " + std::to_string(i));
            logLine(logged.back());
        }
        const std::vector<std::string> before = logLines();
        // Judged on this request's responses.
        const std::size_t earlier = commands_->responses().size();
        if (c.delivery) {
            commands_->delivery = [&](bool flush, std::size_t sent) { return c.delivery(flush, sent - earlier); };
        }
        ++id;
        EXPECT_EQ(call("GetLog",
                       mapOf({{"subSystem", COtxString("APP")},
                              {"logLength", COtxInt(-1)},
                              {"logEntries", COtxInt(10)},
                              {"clear", COtxBool(c.clear)}}),
                       id),
                  c.answer);
        commands_->delivery = nullptr;
        const std::vector<std::string> sent = messages(sentLines(id));
        EXPECT_EQ(sent, std::vector<std::string>(logged.begin(), logged.begin() + static_cast<long>(c.sent)));
        if (c.answer == "GetLog") {
            EXPECT_EQ(messages(logLines()), std::vector<std::string>{});
        } else {
            // Every line stays, the failed request's trace line after them.
            const std::vector<std::string> after = logLines();
            ASSERT_GE(after.size(), before.size());
            EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<long>(before.size())),
                      before);
            EXPECT_EQ(messages(after), logged);
        }
    }
}

}  // namespace
