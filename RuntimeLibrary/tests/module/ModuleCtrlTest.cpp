// The "Module" controller on a recording command interface: its event items, its single
// management object and its requests against the simulated D-PDU API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "RuntimeLibrary/ModuleCtrl.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/RecordingCommands.h"
#include "extension/ExtensionVersion.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using ComInterface::PDUEventItem;
using vormtest::RecordingCommands;

namespace {

// Runs the controller inside the test process. SetUp() points it at a simulated library through
// PDU_ROOT_FILE, and the tests judge it by the responses recorded in commands_ and by what it
// writes to the log file.
class ModuleCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        simpdutest::writeRootFile(root_, {{"SIM", "Simulated", "Vorm", SIMPDU_LIBRARY}});
        simpdutest::writeScenario(scenario_, "module 1 1 AVAIL Alpha\nvbatt 1 12000\n");
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
        // ignoredLines() reads this file. If the pipe cannot be opened, the ASSERT ends SetUp()
        // here and the test body is skipped, while TearDown() still runs on the empty pointers.
        ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, log_.string(), Vorm::CLog::OpenMode::Replace));
        commands_ = std::make_shared<RecordingCommands>();
        module_ = std::make_shared<vorm::ModuleCtrl>(commands_, "/docs", "");
        // Registers the requests by name, so this has to come before the first command().
        module_->SupportedCommands();
    }
    void TearDown() override {
        // The controller goes first, while its command interface and the log pipe are still in
        // place.
        module_.reset();
        commands_.reset();
        Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
        vormextension::ExtensionVersion::reset();
        ::unsetenv("PDU_ROOT_FILE");
    }
    COtxValue command(const std::string& name, const COtxValue& parameters = COtxMap()) {
        return module_->Command(name, COtxInt(1), parameters);
    }
    // Picks the events (type 3) out of everything recorded and keeps their order, so back() is the
    // newest one.
    std::vector<RecordingCommands::Response> events() {
        std::vector<RecordingCommands::Response> found;
        for (const auto& s : commands_->responses())
            if (s.type == 3) found.push_back(s);
        return found;
    }
    static std::shared_ptr<PDUEventItem> item(T_PDU_IT type, int code) {
        return std::make_shared<PDUEventItem>(type, code, 1, PDU_HANDLE_UNDEF, 0, 0);
    }
    // Counts over the whole log from its beginning, so a caller has to compare the numbers from
    // before and after its call.
    std::size_t ignoredLines() {
        const std::string text = vormtest::readFile(log_);
        std::size_t count = 0;
        for (std::size_t at = text.find(" ignored"); at != std::string::npos; at = text.find(" ignored", at + 1))
            ++count;
        return count;
    }

    // Must stay the first member: the paths below are initialised from it in the order of
    // declaration.
    vormtest::TempDir temp_;
    std::filesystem::path root_ = temp_ / "root.xml";
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::filesystem::path log_ = temp_ / "app.log";
    std::shared_ptr<RecordingCommands> commands_;
    std::shared_ptr<vorm::ModuleCtrl> module_;
};

TEST_F(ModuleCtrlTest, EventItemsBecomeEventsOnlyForTheReportedCodes) {
    // Each listener gets codes it reports and codes it must drop. For the status listener 0x8063
    // is still reported, while its neighbour 0x8064 is not.
    const struct {
        void (vorm::ModuleCtrl::*listener)(std::shared_ptr<PDUEventItem>);
        T_PDU_IT type;
        int code;
        const char* event;  // null: ignored
    } cases[] = {
        {&vorm::ModuleCtrl::OnModuleListChange, PDU_IT_INFO, 0x8070, "ModuleListChangeEvent"},
        {&vorm::ModuleCtrl::OnModuleListChange, PDU_IT_INFO, 0x8071, nullptr},
        {&vorm::ModuleCtrl::OnModuleStatusChange, PDU_IT_STATUS, 0x8060, "ModuleStatusChangeEvent"},
        {&vorm::ModuleCtrl::OnModuleStatusChange, PDU_IT_STATUS, 0x8063, "ModuleStatusChangeEvent"},
        {&vorm::ModuleCtrl::OnModuleStatusChange, PDU_IT_STATUS, 0x8064, nullptr},
        {&vorm::ModuleCtrl::OnModuleStatusChange, PDU_IT_STATUS, 0x8050, nullptr},
        {&vorm::ModuleCtrl::OnError, PDU_IT_ERROR, 262, "ErrorEvent"},
        {&vorm::ModuleCtrl::OnError, PDU_IT_ERROR, 0x103, nullptr},
    };
    for (const auto& c : cases) {
        // Events and log lines pile up over the cases, so each case is measured against its own
        // starting counts.
        const std::size_t eventsBefore = events().size();
        const std::size_t ignoredBefore = ignoredLines();
        ((*module_).*c.listener)(item(c.type, c.code));
        const std::vector<RecordingCommands::Response> now = events();
        if (c.event) {
            // An ASSERT, because back() below needs at least one event.
            ASSERT_EQ(now.size(), eventsBefore + 1) << c.code;
            EXPECT_EQ(now.back().name, c.event);
            EXPECT_EQ(now.back().id.Int(), 0);
            // A list change carries an empty text, the others their code as a number: 0x8060
            // arrives as 32864.
            EXPECT_EQ(now.back().value, c.code == 0x8070 ? COtxValue(COtxString("")) : COtxValue(COtxInt(c.code)));
            EXPECT_EQ(ignoredLines(), ignoredBefore);
        } else {
            EXPECT_EQ(now.size(), eventsBefore) << c.code;
            EXPECT_EQ(ignoredLines(), ignoredBefore + 1) << c.code;
        }
    }
    // Nothing for an empty item or for OnEvent, not even a log line.
    const std::size_t ignoredBefore = ignoredLines();
    module_->OnError(nullptr);
    module_->OnModuleStatusChange(nullptr);
    module_->OnEvent(item(PDU_IT_RESULT, 0));
    EXPECT_EQ(ignoredLines(), ignoredBefore);
    // Four rows of the table name an event: 0x8070, 0x8060, 0x8063 and 262.
    EXPECT_EQ(events().size(), 4u);

    // Without the command interface every item is ignored.
    commands_.reset();
    // This works only if the controller does not keep the interface alive itself. From here on
    // events() must not be called, as it goes through commands_.
    module_->OnError(item(PDU_IT_ERROR, 262));
    EXPECT_EQ(ignoredLines(), ignoredBefore + 1);
}

TEST_F(ModuleCtrlTest, TheManagementObjectIsCreatedOnce) {
    const std::shared_ptr<ComInterface::CManagement> first = module_->GetManagement();
    ASSERT_NE(first, nullptr);
    command("SelectSupplier",
            vormtest::mapOf({{"libraryShortName", COtxString("SIM")},
                             {"libraryOptions", COtxString("scenario='" + scenario_.string() + "'")}}));
    module_->SupportedCommands();  // a second registration keeps the selected supplier
    EXPECT_EQ(module_->GetManagement(), first);
    // One module, Alpha, is listed. Had the second registration dropped the supplier, this request
    // would throw.
    EXPECT_EQ(command("GetModules").List().size(), 1u);
}

TEST_F(ModuleCtrlTest, ReleaseSupplierOutsideARequestReleasesEverything) {
    command("SelectSupplier",
            vormtest::mapOf({{"libraryShortName", COtxString("SIM")},
                             {"libraryOptions", COtxString("scenario='" + scenario_.string() + "'")}}));
    command("SelectModule", vormtest::mapOf({{"moduleName", COtxString("Alpha")}}));
    // Called on the controller directly instead of through Command(). A module is still selected
    // at this point, so the call has to release that as well.
    EXPECT_EQ(module_->ReleaseSupplier(COtxString("")), COtxString(""));
    EXPECT_THROW(command("GetModules"), std::runtime_error);  // no supplier any more
    // Releasing again with nothing left is no error and gives the same empty text.
    EXPECT_EQ(module_->ReleaseSupplier(COtxString("")), COtxString(""));
    // Caught by hand to compare the text, which shows that the name was not found, rather than
    // that the supplier is missing.
    try {
        command("Unknown");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Internal error - no such request: Unknown");
    }
}

}  // namespace
