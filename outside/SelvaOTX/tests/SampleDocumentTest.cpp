// The sample documents of tests/data, which the runtime's end-to-end tests reuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "outside/SelvaOTX/tests/SelvaTestKit.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace selvatest;

std::string sample(const std::string& name) {
    return vormtest::readFile(std::filesystem::path(SELVAOTX_TEST_DATA) / name);
}

TEST(Samples, ProgressReportsEachStepAndPersistsTheCount) {
    Kit kit;
    // With 4 steps each one adds 25 percent, which the progress events below show in order.
    EXPECT_EQ(kit.run(sample("progress.otx"), R"({"steps":4})").ToJSON().String(),
              R"({"count":4,"summary":"Completed 4 steps"})");
    EXPECT_EQ(kit.host->texts("progress"),
              (std::vector<std::string>{R"({"event":"progress","percent":25,"text":"Step 1 of 4"})",
                                        R"({"event":"progress","percent":50,"text":"Step 2 of 4"})",
                                        R"({"event":"progress","percent":75,"text":"Step 3 of 4"})",
                                        R"({"event":"progress","percent":100,"text":"Step 4 of 4"})"}));
    EXPECT_EQ(kit.host->texts("log"),
              (std::vector<std::string>{R"({"event":"log","level":"info","text":"Starting 4 steps"})",
                                        R"({"event":"log","level":"info","text":"Completed 4 steps"})"}));
    COtxValue stored;
    ASSERT_TRUE(kit.persistence->Load("lastRunSteps", stored));
    EXPECT_EQ(stored, COtxInt(4));
    // Same kit, so persistence still holds 4 from the run before. No steps parameter is passed
    // this time, and a count of 5 is expected.
    EXPECT_EQ(kit.run(sample("progress.otx")).ToJSON().String(), R"({"count":5,"summary":"Completed 5 steps"})");
}

TEST(Samples, DialogWaitsForTheAnswer) {
    Kit kit;
    auto sequencer = kit.create(sample("dialog.otx"));
    // The sequencer holds the host and the host holds this callback; a shared pointer captured
    // here would close the circle. The lock succeeds because the local sequencer lives until Run
    // has returned.
    std::weak_ptr<selvaotx::Sequencer> weak = sequencer;
    kit.host->onEvent = [weak](COtxValue& event) {
        // The answer is sent from inside the callback, before Event returns to the run, so the
        // run's control has to keep an event that comes before the procedure waits for it.
        if (event.Map().at(COtxString("event")) == COtxString("dialog"))
            weak.lock()->SendEvent(OTX::FromJSON(R"({"sequenceId":"dialog","eventId":1,"answer":"123456 km"})"));
    };
    // "123456 km" has 6 digits, a space and 2 letters, hence the length of 9.
    EXPECT_EQ(sequencer->Run("main", COtxMap(), false).ToJSON().String(), R"({"answer":"123456 km","length":9})");
    EXPECT_EQ(kit.host->texts("dialog"),
              std::vector<std::string>{
                  R"({"event":"dialog","eventId":1,"kind":"input","message":"Enter the mileage","title":"Vehicle"})"});
}

TEST(Samples, DiagnosticReturnsAValueOfTheResponse) {
    Kit kit;
    // The values come from the fakes: 12340 from FakeModule, and a response of 62F190 followed by
    // the 17 ASCII bytes of Vin. 61840 is F190 in decimal.
    EXPECT_EQ(kit.run(sample("diagnostic.otx")).ToJSON().String(),
              R"({"batteryVoltage":12340,"parameters":{"DID":61840,"VIN":")" + Vin +
                  R"("},"response":"62F1905756575A5A5A314A5A5857303030303031","value":")" + Vin + "\"}");
    EXPECT_EQ(kit.diagCom->calls, std::vector<std::string>{"ReadIdentification {}"});
    // Without a module there is no interface to read a voltage from, and -1 is expected. The 20
    // characters compared end right after that value.
    kit.management->module.reset();
    EXPECT_EQ(kit.run(sample("diagnostic.otx"), R"({"parameter":"missing"})").ToJSON().String().substr(0, 20),
              R"({"batteryVoltage":-1)");
    // The fake throws a plain runtime_error; the run has to report it as an uncaught
    // DiagComException with the procedure and action where it arose.
    EXPECT_NE(
        failureOf([&] {
            kit.run(sample("diagnostic.otx"), R"({"service":"Other"})");
        }).find("Uncaught DiagComException | DiagCom: Unknown service: Other (at procedure 'main', action 'execute')"),
        std::string::npos);
}

}  // namespace
