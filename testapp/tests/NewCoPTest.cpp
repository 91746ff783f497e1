// The new-ComPrimitive dialog on the simulated D-PDU API: what PDUStartComPrimitive receives for
// each type, request, cycle count, flag and expected response, as SimPDU records it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <memory>
#include <string>

#include "testapp/EditCoPFlags.h"
#include "testapp/EditCoPURIDs.h"
#include "testapp/ExpectedResponseModel.h"
#include "testapp/NewCoP.h"
#include "testapp/URIDSelectionModel.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testapp/tests/SimPduLink.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

// Every test starts from a link that is created and connected but has no communication started.
// dir is declared before sim, so the folder with the scenario and the call record outlives the
// link that writes to it, also when a test ends early.
class NewCoPOnSimPdu : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<vormtest::SimPduLink>(SIMPDU_LIBRARY, dir.path());
        hCLL = sim->hCLL();
        // SimPduLink creates the link without connecting it, so the fixture connects it here.
        // Starting the communication is left to startComm(), because the refused start in the last
        // test needs a link without it.
        ASSERT_EQ((*sim)->PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    }
    void TearDown() override { sim.reset(); }
    std::unique_ptr<NewCoP> dialog() {
        // The dialog gets the same function table and link handle as the fixture, so its calls
        // land in the record that starts() reads. It is shown with show(), not run modally, which
        // lets a test fill the fields, click and then look at result().
        auto made = std::make_unique<NewCoP>(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL);
        made->show();
        return made;
    }
    // Reads the whole record again on each call. It grows over a test, so a test compares counts
    // before and after or looks at back().
    std::vector<std::string> starts() { return sim->recorded("PDUStartComPrimitive"); }
    // No radio button is touched, so this depends on STARTCOMM being the type a fresh dialog has
    // selected. Without an accepted start here, SENDRECV is refused with PDU_ERR_CLL_NOT_STARTED,
    // as the last test shows. The ASSERT leaves this helper only; the calling test goes on.
    void startComm() {
        auto d = dialog();
        d->findChild<QLineEdit*>("PDU")->setText("");
        d->findChild<QPushButton*>("buttonStart")->click();
        ASSERT_EQ(d->result(), QDialog::Accepted);
    }

    vormtest::TempDir dir;
    vormtest::ScriptedPrompter prompter;
    std::unique_ptr<vormtest::SimPduLink> sim;
    UNUM32 hCLL = 0;
};

// One row of input for the dialog with what has to come out of it. A row either reaches the API
// and gives the recorded arguments, or is refused and names the box that says why.
struct StartCase {
    const char* what;
    const char* radio;
    const char* request;
    int tx, rx, time;
    bool allFlags;
    const char* expected;  // the recorded arguments after "PDUStartComPrimitive 1 <hCLL> "; nullptr: no start
    const char* boxTitle;  // nullptr: no box
};

// The closing "}" behind the array ends the control data, so this text matches only when the
// default response is the single one and nothing follows it.
const char* const DefaultResponse =
    "NumPossibleExpectedResponses=1 ExpectedResponseArray=[{ResponseType=0 AcceptanceId=0 NumMaskPatternBytes=0 "
    "MaskData=NULL PatternData=NULL NumUniqueRespIds=0 UniqueRespIds=NULL}]}";

// The rows run in order on one link, so STOPCOMM has to stay last: the rows above it need the
// communication running. The expected text is a prefix and may stop anywhere, as "32772 22F190 {"
// does for decimal 34 241 144, which is 0x22 0xF1 0x90. Two blanks, as in "32771  NULL", mean that
// no request bytes were passed although the row types 0x22. Cycle counts 0 and 0 are refused for
// SENDRECV but accepted for DELAY.
const StartCase StartCases[] = {
    {"SENDRECV in hexadecimal", "radioSENDRECV", "0x22 0xF1 0x90", 1, 1, 0, false,
     "32772 22F190 {Time=0 NumSendCycles=1 NumReceiveCycles=1 TempParamUpdate=0 TxFlag={NumFlagBytes=4 "
     "FlagData=00000000} ",
     nullptr},
    {"SENDRECV in decimal with double blanks", "radioSENDRECV", "34  241 144", 1, 1, 0, false, "32772 22F190 {",
     nullptr},
    {"receive without end", "radioSENDRECV", "0x3E", 0, -1, 0, false,
     "32772 3E {Time=0 NumSendCycles=0 NumReceiveCycles=-1 ", nullptr},
    {"no cycles", "radioSENDRECV", "0x3E", 0, 0, 0, false, nullptr, "No cycles!"},
    {"a request part that is no byte", "radioSENDRECV", "0x22 zz", 1, 1, 0, false, nullptr, "Error parsing PDU"},
    {"0x100 in the request", "radioSENDRECV", "0x100", 1, 1, 0, false, nullptr, "Error parsing PDU"},
    {"UPDATEPARAM sends nothing", "radioUPDATEPARAM", "0x22", 1, 0, 0, false, "32771  NULL", nullptr},
    {"RESTOREPARAM sends nothing", "radioRESTOREPARAM", "0x22", 1, 0, 0, false, "32774  NULL", nullptr},
    {"DELAY sends its time", "radioDELAY", "0x22", 0, 0, 500, false,
     "32773  {Time=500 NumSendCycles=0 NumReceiveCycles=0 TempParamUpdate=0 TxFlag={NumFlagBytes=4 FlagData=00000000} "
     "NumPossibleExpectedResponses=0 ExpectedResponseArray=NULL}",
     nullptr},
    {"every flag", "radioSENDRECV", "0x3E 0x00", 1, 0, 0, true,
     "32772 3E00 {Time=0 NumSendCycles=1 NumReceiveCycles=0 TempParamUpdate=1 TxFlag={NumFlagBytes=4 "
     "FlagData=600003C0} "
     "NumPossibleExpectedResponses=0",
     nullptr},
    {"STOPCOMM ends the communication", "radioSTOPCOMM", "0x82", 1, 0, 0, false,
     "32770 82 {Time=0 NumSendCycles=1 NumReceiveCycles=0 ", nullptr},
};

TEST_F(NewCoPOnSimPdu, WhatEachStartSends) {
    startComm();
    for (const StartCase& c : StartCases) {
        SCOPED_TRACE(c.what);
        // An accepted start ends its dialog, so each row opens a new one on the shared link.
        auto d = dialog();
        d->findChild<QRadioButton*>(c.radio)->setChecked(true);
        // setText() and setValue() also work on disabled fields. That is how the UPDATEPARAM,
        // RESTOREPARAM and DELAY rows hold a request that must not show up in the record.
        d->findChild<QLineEdit*>("PDU")->setText(c.request);
        d->findChild<QSpinBox*>("txCount")->setValue(c.tx);
        d->findChild<QSpinBox*>("rxCount")->setValue(c.rx);
        d->findChild<QSpinBox*>("cycleTime")->setValue(c.time);
        if (c.allFlags) d->setFlags({true, true, true, true, true, true, true});
        // Boxes and recorded calls pile up over the rows, so the boxes are cleared and the calls
        // counted before the click; what is checked below then belongs to this row.
        prompter.asked.clear();
        const std::size_t before = starts().size();
        d->findChild<QPushButton*>("buttonStart")->click();
        if (c.expected) {
            ASSERT_EQ(starts().size(), before + 1);
            const std::string prefix = "PDUStartComPrimitive 1 " + std::to_string(hCLL) + " " + c.expected;
            // rfind() with position 0 can match at the start only, which makes this a "starts
            // with" test; the rest of the recorded line is free.
            EXPECT_EQ(starts().back().rfind(prefix, 0), 0u) << starts().back();
            EXPECT_EQ(d->result(), QDialog::Accepted);
            // There is an entry to take only after an accepted start; after the refused one in the
            // last test takeEntry() gives nullptr.
            auto entry = d->takeEntry();
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->state, static_cast<uint32_t>(PDU_COPST_IDLE));
        } else {
            // Refused input must be stopped before the API: no new line in the record, and the
            // dialog stays open so that the input can be corrected.
            EXPECT_EQ(starts().size(), before);
            EXPECT_TRUE(d->isVisible());
        }
        if (c.boxTitle) {
            ASSERT_EQ(prompter.asked.size(), 1u);
            EXPECT_EQ(prompter.asked[0].title, c.boxTitle);
        } else {
            EXPECT_TRUE(prompter.asked.empty());
        }
    }
}

// The dialog has one receive cycle and an empty response table. It must add a response by itself,
// both to the control data it sends and to the table, which then has one row. No startComm() is
// needed, as the start goes out with the preselected type.
TEST_F(NewCoPOnSimPdu, ReceiveCyclesWithoutResponsesAddTheDefaultOne) {
    auto d = dialog();
    d->findChild<QLineEdit*>("PDU")->setText("0x10 0x03");
    d->findChild<QSpinBox*>("rxCount")->setValue(1);
    d->findChild<QPushButton*>("buttonStart")->click();
    // back() on an empty vector is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(starts().empty());
    EXPECT_NE(starts().back().find(DefaultResponse), std::string::npos) << starts().back();
    EXPECT_EQ(d->responses()->rowCount(), 1);
}

TEST_F(NewCoPOnSimPdu, ExpectedResponsesWithMasksPatternsAndUrids) {
    // The three URIDs are the "3" in "0/3 URIDs" below. Ticking the first and third, 0x10 and
    // 0x30, gives UniqueRespIds=[16 48] in the record, which prints them in decimal.
    sim->setUridTable({0x10, 0x20, 0x30}, 1);
    startComm();
    auto d = dialog();
    d->findChild<QRadioButton*>("radioSENDRECV")->setChecked(true);
    d->findChild<QLineEdit*>("PDU")->setText("0x22 0xF1 0x90");
    d->findChild<QSpinBox*>("txCount")->setValue(1);
    d->findChild<QSpinBox*>("rxCount")->setValue(1);
    for (int i = 0; i < 4; ++i) d->findChild<QPushButton*>("pushAddResponse")->click();
    ExpectedResponseModel& model = *d->responses();
    ASSERT_EQ(model.rowCount(), 4);
    // Rows 3 and 1 selected in that order and deleted; rows 0 and 2 stay, marked by their ids.
    for (int row = 0; row < 4; ++row) ASSERT_TRUE(model.setData(model.index(row, 1), QString::number(row + 100)));
    auto* view = d->findChild<QTableView*>("expectedResponses");
    // Select adds to the selection, so row 3 stays selected when row 1 joins it. Once row 1 is
    // removed, the old row 3 is row 2, so deleting by the old numbers in that order would miss it.
    // The ids 100 and 102 left behind prove that the right two rows went.
    view->selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    d->findChild<QPushButton*>("pushDeleteResponse")->click();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 1).data().toUInt(), 100u);
    EXPECT_EQ(model.index(1, 1).data().toUInt(), 102u);

    // The tick in column 0 becomes ResponseType=1 in the record; the row left unticked is sent
    // with 0.
    ASSERT_TRUE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // The mask has two bytes and the pattern below one. The API has one count for both, and the
    // shorter list decides it: NumMaskPatternBytes=1 with MaskData=FF and PatternData=62.
    ASSERT_TRUE(model.setData(model.index(0, 2), "0xFF 0xFF"));
    ASSERT_TRUE(model.setData(model.index(0, 3), "0x62"));
    // A refused edit must leave the row as it was. Row 1 is therefore sent with its id 102 and
    // without mask or pattern, although "abc" and 0x1FF, which is too large for a byte, were tried
    // on it.
    EXPECT_FALSE(model.setData(model.index(1, 1), "abc"));
    EXPECT_TRUE(prompter.asked.empty()) << "an acceptance id that is no number is refused without a box";
    EXPECT_FALSE(model.setData(model.index(1, 2), "0x1FF"));
    EXPECT_EQ(model.index(1, 2).data().toString(), "");
    EXPECT_EQ(model.index(0, 4).data().toString(), "0/3 URIDs");

    // Only column 4 opens the URID dialog; its ticks are counted in the row.
    int opened = 0;
    // Runs while itemDoubleClicked() is still waiting in the modal dialog, so it has to close that
    // dialog itself; accept() both keeps the ticks and lets the call return.
    const auto tickFirstAndThird = [&](QWidget* modal) {
        ++opened;
        auto* urids = qobject_cast<EditCoPURIDs*>(modal);
        ASSERT_NE(urids, nullptr);
        QAbstractItemModel* m = urids->table()->model();
        m->setData(m->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        m->setData(m->index(2, 0), Qt::Checked, Qt::CheckStateRole);
        urids->accept();
    };
    d->itemDoubleClicked(model.index(0, 2));
    EXPECT_EQ(opened, 0);
    // Has to be armed before the double click, because that call does not return until the dialog
    // is closed.
    vormtest::whenModalShown(tickFirstAndThird);
    d->itemDoubleClicked(model.index(0, 4));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model.index(0, 4).data().toString(), "2/3 URIDs");
    d->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    vormtest::shot(d.get(), "NewCoPClass-responses");
    d->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
    vormtest::shot(d.get(), "NewCoPClass-comparams");

    d->findChild<QPushButton*>("buttonStart")->click();
    ASSERT_EQ(d->result(), QDialog::Accepted);
    // Both rows are compared in one string, so their order and the absence of a third response are
    // checked as well.
    EXPECT_NE(starts().back().find("NumPossibleExpectedResponses=2 ExpectedResponseArray=[{ResponseType=1 "
                                   "AcceptanceId=100 NumMaskPatternBytes=1 MaskData=FF PatternData=62 "
                                   "NumUniqueRespIds=2 UniqueRespIds=[16 48]} {ResponseType=0 AcceptanceId=102 "
                                   "NumMaskPatternBytes=0 MaskData=NULL PatternData=NULL NumUniqueRespIds=0 "
                                   "UniqueRespIds=NULL}]"),
              std::string::npos)
        << starts().back();
}

TEST_F(NewCoPOnSimPdu, FieldsByTypeTheFlagsDialogAndARefusedStart) {
    auto d = dialog();
    // request stands for three widgets that are switched together: the PDU field, the receive
    // count and the response table. time is the cycle time and tabs the whole tab widget.
    struct Enabled {
        const char* radio;
        bool request, time, tabs;
    };
    const Enabled types[] = {{"radioSTARTCOMM", true, true, true},      {"radioSENDRECV", true, true, true},
                             {"radioSTOPCOMM", true, true, true},       {"radioUPDATEPARAM", false, false, true},
                             {"radioRESTOREPARAM", false, false, true}, {"radioDELAY", false, true, false}};
    // One dialog goes through all types, so a field must also come back: cycleTime is disabled for
    // UPDATEPARAM and RESTOREPARAM and enabled again for DELAY.
    for (const Enabled& t : types) {
        SCOPED_TRACE(t.radio);
        d->findChild<QRadioButton*>(t.radio)->setChecked(true);
        EXPECT_EQ(d->findChild<QLineEdit*>("PDU")->isEnabled(), t.request);
        EXPECT_EQ(d->findChild<QSpinBox*>("rxCount")->isEnabled(), t.request);
        EXPECT_EQ(d->findChild<QTableView*>("expectedResponses")->isEnabled(), t.request);
        EXPECT_EQ(d->findChild<QSpinBox*>("cycleTime")->isEnabled(), t.time);
        EXPECT_EQ(d->findChild<QTabWidget*>("tabWidget")->isEnabled(), t.tabs);
    }

    // Armed before the click on pushFlagsEdit, which returns only when the flags dialog is closed;
    // okButton closes it and hands the ticks over.
    vormtest::whenModalShown([](QWidget* modal) {
        auto* editor = qobject_cast<EditCoPFlags*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->findChild<QCheckBox*>("TempParamUpdate")->setChecked(true);
        editor->findChild<QCheckBox*>("ISO15765_FRAME_PAD")->setChecked(true);
        vormtest::shot(editor);
        editor->findChild<QPushButton*>("okButton")->click();
    });
    d->findChild<QPushButton*>("pushFlagsEdit")->click();
    EXPECT_EQ(d->findChild<QLineEdit*>("flags")->text(), "TempParamUpdate, ISO15765_FRAME_PAD");
    // The seven values stand in the order of the names. The two boxes ticked above are the first
    // and the last of them, which is why the field shows them in that order.
    EXPECT_EQ(CoPFlags({true, true, true, true, true, true, true}).names(),
              "TempParamUpdate, SUPRESS_POS_RESP, ENABLE_EXTRA_INFO, WAIT_P3_MIN_ONLY, CAN_29BIT_ID, "
              "ISO15765_ADDR_TYPE, ISO15765_FRAME_PAD");

    // SENDRECV before STARTCOMM: SimPDU refuses it, the dialog stays open with the status name.
    d->findChild<QRadioButton*>("radioSENDRECV")->setChecked(true);
    d->findChild<QLineEdit*>("PDU")->setText("0x3E");
    d->findChild<QSpinBox*>("txCount")->setValue(1);
    d->findChild<QPushButton*>("buttonStart")->click();
    EXPECT_TRUE(d->isVisible());
    // Nothing was cleared before, so exactly one box also says that switching types and editing
    // flags raised none.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "PDUStartComPrimitive");
    EXPECT_EQ(prompter.asked[0].text, "Failed to create ComPrimitive. Error: PDU_ERR_CLL_NOT_STARTED");
    EXPECT_EQ(d->takeEntry(), nullptr);
}

}  // namespace
