// The ComParam editor on the real function table of the simulated D-PDU API: a link created on
// the fixture's CAN resource, its ComParams read, typed, and sent as SimPDU records them.
#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <string>

#include "lib/CData.h"
#include "lib/CUtil.h"
#include "lib/CXML.h"
#include "lib/XmlElements.h"
#include "lib/tests/LogCapture.h"
#include "platform/SimPDU/tests/SimPduFiles.h"
#include "platform/pdu/PduApiBinding.h"
#include "testapp/ComParamModel.h"
#include "testapp/ComParamsDialog.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

class ComParamsOnSimPdu : public ::testing::Test {
protected:
    void SetUp() override {
        CXML::Initialise();
        CXML xml(CData::DefaultShortName);
        ASSERT_EQ(xml.ParseMDF(KESTRIN_FIXTURE_MDF, &mdf), 0u);
        ::chdir(dir.path().c_str());
        pdu = std::make_unique<vorm::pdu::PduApiBinding>(SIMPDU_LIBRARY);
        simpdutest::writeScenario(scenario, "module 1 1 AVAIL VCI\nstatus PDUGetComParam 41 0x1\nrecord " +
                                                record.string() + "\n");
        std::string options = "scenario='" + scenario.string() + "'";
        ASSERT_EQ((*pdu)->PDUConstruct(options.data(), nullptr), PDU_STATUS_NOERROR);
        ASSERT_EQ((*pdu)->PDUModuleConnect(1), PDU_STATUS_NOERROR);
        PDU_PIN_DATA pins[2] = {{6, objectId(PDU_OBJT_PINTYPE, "HI")}, {14, objectId(PDU_OBJT_PINTYPE, "LOW")}};
        PDU_RSC_DATA resource{objectId(PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN"),
                              objectId(PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2"), 2, pins};
        ASSERT_EQ((*pdu)->PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, nullptr, &hCLL, nullptr),
                  PDU_STATUS_NOERROR);
        // The link's values as an implementation holds them: every scalar of the protocol once set.
        for (const auto& ref : mdf.protocols.at("P_UDS")->comParamRefs)
            if (ref->comParam && ref->comParam->dataType <= PDU_PT_SNUM32) seed(*ref);
    }
    void TearDown() override {
        if (pdu) {
            (*pdu)->PDUDestroyComLogicalLink(1, hCLL);
            (*pdu)->PDUModuleDisconnect(1);
            (*pdu)->PDUDestruct();
        }
        CXML::Terminate();
    }
    UNUM32 objectId(T_PDU_OBJT type, const char* name) {
        UNUM32 id = 0;
        std::string text = name;
        EXPECT_EQ((*pdu)->PDUGetObjectId(type, text.data(), &id), PDU_STATUS_NOERROR) << name;
        return id;
    }
    void seed(const XML_MDF_COMPARAM_REF& ref) {
        CComParamRef value(ref);
        PDU_PARAM_ITEM* item = nullptr;
        ASSERT_EQ(value.GetComParam(&item), 0u);
        EXPECT_EQ((*pdu)->PDUSetComParam(1, hCLL, item), PDU_STATUS_NOERROR);
        DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    std::vector<std::string> recorded(const std::string& prefix) { return simpdutest::recordedCalls(record, prefix); }

    vormtest::LogCapture log;
    vormtest::TempDir dir;
    vormtest::ScriptedPrompter prompter;
    std::filesystem::path scenario = dir / "scenario.txt";
    std::filesystem::path record = dir / "simpdu-calls.txt";
    std::unique_ptr<vorm::pdu::PduApiBinding> pdu;
    XML_MDF mdf;
    UNUM32 hCLL = 0;
};

TEST_F(ComParamsOnSimPdu, ReadsTheLinkTypesASetsInAscendingIdAndRecordsTheItems) {
    const std::size_t seeded = recorded("PDUSetComParam").size();
    ComParamsDialog dialog(nullptr, Qt::WindowFlags(), &pdu->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                           mdf.busTypes.at("BT_CAN").get(), nullptr);
    dialog.show();
    // The forced failure of one id, and the bus type's and non-scalar ComParams SimPDU was never given.
    std::vector<QString> failed;
    for (const auto& asked : prompter.asked) failed.push_back(asked.informativeText);
    EXPECT_NE(std::find(failed.begin(), failed.end(), "Unable to get ComParam CP_P6Max from the library!"), failed.end());
    EXPECT_EQ(dialog.model()->rowCount(), 12);
    EXPECT_EQ(recorded("PDUGetComParam").size(), 12u);

    ComParamModel& model = *dialog.model();
    const auto row = [&](const char* name) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, 0).data().toString() == name) return r;
        return -1;
    };
    EXPECT_EQ(model.index(row("CP_StMin"), 3).data().toString(), "0x0");
    ASSERT_TRUE(model.setData(model.index(row("CP_StMin"), 4), "0x10", Qt::EditRole));
    ASSERT_TRUE(model.setData(model.index(row("CP_CanFillerByte"), 4), "0x55", Qt::EditRole));
    prompter.asked.clear();
    dialog.findChild<QPushButton*>("buttonSet")->click();
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_FALSE(dialog.isVisible());
    const auto sets = recorded("PDUSetComParam");
    ASSERT_EQ(sets.size(), seeded + 2);
    EXPECT_EQ(sets[seeded].rfind("PDUSetComParam 1 " + std::to_string(hCLL) + " 111 {", 0), 0u) << sets[seeded];
    EXPECT_EQ(sets[seeded + 1].rfind("PDUSetComParam 1 " + std::to_string(hCLL) + " 172 {", 0), 0u) << sets[seeded + 1];
    EXPECT_NE(sets[seeded + 1].find("-> 0"), std::string::npos);

    // The link now holds the new value: a new editor reads it.
    ComParamsDialog again(nullptr, Qt::WindowFlags(), &pdu->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                          nullptr, nullptr);
    EXPECT_EQ(again.model()->index(row("CP_StMin"), 3).data().toString(), "0x10");
}

}  // namespace
