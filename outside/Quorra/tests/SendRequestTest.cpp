// Requests on the selected module over a ComLogicalLink of the simulated D-PDU API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outside/Quorra/CManagement.h"
#include "outside/Quorra/tests/SilentListener.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "testsupport/TestEnv.h"

using namespace ComInterface;
using quorratest::SilentListener;
using simpdutest::recordedCalls;

namespace {

using Bytes = std::vector<uint8_t>;
// An upper bound that the tests do not expect to reach, since answers and refusals both arrive as
// events.
constexpr std::chrono::milliseconds Timeout{5000};

// Two modules of the same type share the scripted answers. A response line pairs a request with
// its reply, such as 1001 with 5001; a request without a line gets an error event.
class SendRequest : public ::testing::Test {
protected:
    void SetUp() override {
        simpdutest::writeScenario(scenario_,
                                  "module 1 1 AVAIL Alpha\n"
                                  "module 2 1 AVAIL Beta\n"
                                  "response 22F190 62F190414243\n"
                                  "response 1001 5001\n"
                                  "record " +
                                      record_.string() + "\n");
        simpdutest::writeRootFile(root_, {{"SIM", "", "Vorm", SIMPDU_LIBRARY}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
        management_ = CreateManagementObject(listener_, "");
    }
    void TearDown() override {
        management_.reset();
        ::unsetenv("PDU_ROOT_FILE");
    }
    std::string options() const { return "scenario='" + scenario_.string() + "'"; }
    // Turns the outcome into text so that it can be compared or polled. An answered request gives
    // "no failure".
    std::string failureOf(const Bytes& request) {
        try {
            management_->SendRequest(request, Timeout);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    vormtest::TempDir temp_;
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::filesystem::path record_ = temp_ / "calls.txt";
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    std::shared_ptr<SilentListener> listener_ = std::make_shared<SilentListener>();
    std::shared_ptr<CManagement> management_;
};

// Covers three ways to have no module: no supplier, a supplier without a module, and a module
// released again.
TEST_F(SendRequest, NeedsASelectedModule) {
    EXPECT_EQ(failureOf({0x22, 0xF1, 0x90}), "No module selected");
    management_->SelectSupplier("SIM", options());
    EXPECT_EQ(failureOf({0x22, 0xF1, 0x90}), "No module selected");
    management_->SelectModule("Alpha");
    management_->ReleaseModule();
    EXPECT_EQ(failureOf({0x22, 0xF1, 0x90}), "No module selected");
    // The empty request is refused as an argument error even though no module is selected, because
    // that check comes first.
    EXPECT_THROW(management_->SendRequest({}, Timeout), std::invalid_argument);
}

// Sends several requests over one selection and then one over another, and reads from the recorded
// calls how many links were opened and when they were closed.
TEST_F(SendRequest, AnswersFromOneLinkPerSelection) {
    management_->SelectSupplier("SIM", options());
    management_->SelectModule("Alpha");
    EXPECT_EQ(management_->SendRequest({0x22, 0xF1, 0x90}, Timeout), (Bytes{0x62, 0xF1, 0x90, 0x41, 0x42, 0x43}));
    EXPECT_EQ(management_->SendRequest({0x10, 0x01}, Timeout), (Bytes{0x50, 0x01}));
    // No response line matches 22F191. The failure comes from the error event, whose code ends the
    // message, and not from the timeout.
    EXPECT_EQ(failureOf({0x22, 0xF1, 0x91}),
              "No response to request 22F191 to module Alpha: D-PDU API error event 0x103");
    EXPECT_EQ(management_->SendRequest({0x10, 0x01}, Timeout), (Bytes{0x50, 0x01}));  // the link goes on
    // Four requests so far, the failed one included, have shared a single link.
    EXPECT_EQ(recordedCalls(record_, "PDUCreateComLogicalLink").size(), 1u);
    EXPECT_EQ(recordedCalls(record_, "PDUConnect"), (std::vector<std::string>{"PDUConnect 1 1 -> 0"}));

    // Another module gets a link of its own; the first one is closed before its module is.
    management_->SelectModule("Beta");
    EXPECT_EQ(management_->SendRequest({0x10, 0x01}, Timeout), (Bytes{0x50, 0x01}));
    management_->ReleaseSupplier();
    std::vector<std::string> order;
    // Keeps the link and module calls and cuts each line at its first space, leaving only the
    // function name. Each link must be created and destroyed between the connect and disconnect of
    // its module.
    for (const std::string& line : recordedCalls(record_, "PDU")) {
        if (line.rfind("PDUCreateComLogicalLink", 0) == 0 || line.rfind("PDUDestroyComLogicalLink", 0) == 0 ||
            line.rfind("PDUModule", 0) == 0)
            order.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"PDUModuleConnect", "PDUCreateComLogicalLink", "PDUDestroyComLogicalLink",
                                        "PDUModuleDisconnect", "PDUModuleConnect", "PDUCreateComLogicalLink",
                                        "PDUDestroyComLogicalLink", "PDUModuleDisconnect"}));
}

TEST_F(SendRequest, LostModuleFailsWithTheApiStatus) {
    management_->SelectSupplier("SIM", options());
    management_->SelectModule("Alpha");
    // The loss takes effect only when the simulator notices the new file. Until then the request
    // still succeeds, thanks to the response line kept here, so the test polls.
    simpdutest::writeScenario(scenario_, "module 1 1 AVAIL Alpha\nlost 1\nresponse 1001 5001\n");
    EXPECT_TRUE(vormtest::waitFor([&] { return failureOf({0x10, 0x01}) != "no failure"; }));
    // Once the module is lost, an API call itself is refused, so the message holds a status and
    // not an error event. The streamed request runs only if the check fails.
    EXPECT_NE(failureOf({0x10, 0x01}).find("D-PDU API status"), std::string::npos) << failureOf({0x10, 0x01});
}

}  // namespace
