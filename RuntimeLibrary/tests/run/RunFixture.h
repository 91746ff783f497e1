#pragma once
// VormRuntime with the simulated D-PDU API (root description file and scenario in the test's
// temp folder), the test cipher keys and helpers to store sequence documents and run them.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

// Set up before the runtime starts: the runtime finds the simulated D-PDU API through
// PDU_ROOT_FILE and the simulator its scenario through SIMPDU_SCENARIO.
class SimPduSetup {
protected:
    SimPduSetup();
    ~SimPduSetup();
    void writeScenario(const std::string& text) const;

    TempDir pduFolder_;
    std::filesystem::path scenario_ = pduFolder_ / "scenario.txt";
    std::filesystem::path root_ = pduFolder_ / "pdu_api_root.xml";
};

class RunE2e : public SimPduSetup, public TransferE2e {
protected:
    struct Document {
        std::string type;  // entry type
        std::string name;  // entry name
        std::string content;
    };

    // The text of a file of the test data or demo folder.
    static std::string testDocument(const std::string& name);
    static std::string demoDocument(const std::string& name);

    // Makes a DDP container of the documents with vorm-make-ddp and loads it as (name, "DDP").
    void loadContainer(const std::string& name, const std::vector<Document>& documents);
    // Loads a single document as (name, type).
    void loadDocument(const std::string& name, const std::string& type, const std::string& content);
    // Selects the simulated supplier and its module "Engine".
    void selectModule();

    // Sends "RunSequence" and returns its request id; the run goes on meanwhile.
    long long startRun(const COtxValue& parameters);
    // The final response of a run started with startRun.
    COtxValue finalOf(long long id);
    // The values of the run's "Progress" responses so far, in arrival order.
    std::vector<COtxValue> progressOf(long long id) const;
    // Waits until the run has sent a "Progress" response whose value has key == value.
    bool waitForEvent(long long id, const std::string& key, const COtxValue& value);
};

}  // namespace vormtest
