// The link dialogs on the real function table of the simulated D-PDU API, on a link created on
// the fixture's CAN resource: the ComParam editor (read, typed, sent as SimPDU records it) and the
// URID check boxes of a ComPrimitive.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>

#include "lib/CData.h"
#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/CXML.h"
#include "lib/XmlElements.h"
#include "lib/tests/LogCapture.h"
#include "platform/env/Environment.h"
#include "testapp/ComParamModel.h"
#include "testapp/ComParamsDialog.h"
#include "testapp/EditCoPURIDs.h"
#include "testapp/EditURIDs.h"
#include "testapp/URIDSelectionModel.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testapp/tests/SimPduLink.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

// Gives each test its own simulated link, whose ComParams start at the defaults of the parsed
// module description. SetUp must keep its order: the description is parsed first because the
// scenario text is built from it, and the simulation starts last because it takes that finished
// text. Subclasses change the description or the link's values through the two virtual hooks
// instead of repeating SetUp.
class ComParamsOnSimPdu : public ::testing::Test {
protected:
    void SetUp() override {
        CXML::Initialise();
        CXML xml(CData::DefaultShortName);
        // moduleDescription() is virtual, so a subclass can write its own file here. It may
        // already use dir, which is constructed with the fixture before SetUp runs.
        ASSERT_EQ(xml.ParseMDF(moduleDescription().c_str(), &mdf), 0u);
        ::chdir(dir.path().c_str());
        // The link's values as an implementation holds them: every ComParam of the protocol, at its
        // default from the module description.
        std::string scenario = "status PDUGetComParam 41 0x1\n";
        // References without a resolved ComParam are skipped and so get no line in the scenario.
        for (const auto& ref : mdf.protocols.at("P_UDS")->comParamRefs)
            if (ref->comParam) scenario += scenarioLine(*ref);
        // Must stay after the loop: a subclass overrides a default by giving the same id again
        // further down.
        scenario += extraScenario();
        sim = std::make_unique<vormtest::SimPduLink>(SIMPDU_LIBRARY, dir.path(), scenario);
        hCLL = sim->hCLL();
        // The scenario lines are written for link 1, so any other handle would leave the tests on
        // a link without the seeded values.
        ASSERT_EQ(hCLL, 1u);
    }
    // The link goes before the XML layer is shut down, the reverse of SetUp.
    void TearDown() override {
        sim.reset();
        CXML::Terminate();
    }
    // The scenario line giving the first link the ComParam's default; none for structures.
    static std::string scenarioLine(const XML_MDF_COMPARAM_REF& ref) {
        // GetComParam hands over an item that this function must release. The text is therefore
        // built completely before DestroyItem, because data points into the item.
        CComParamRef value(ref);
        PDU_PARAM_ITEM* item = nullptr;
        EXPECT_EQ(value.GetComParam(&item), 0u);
        // A missing item has already been reported by the EXPECT above. The empty string adds
        // nothing to the scenario, so the other ComParams are still seeded.
        if (!item) return {};
        std::string line = "comparam 1 " + std::to_string(item->ComParamId) + " ";
        const void* data = item->pComParamData;
        // std::to_string promotes the 8-bit types to int, so they come out as numbers and not as
        // characters: a UNUM8 of 0x55 appends "UNUM8 85". The inner parentheses make a std::string
        // first, since two character pointers cannot be added.
        const auto scalar = [&](const char* type, auto number) { line += type + (" " + std::to_string(number)); };
        switch (item->ComParamDataType) {
            case PDU_PT_UNUM8:
                scalar("UNUM8", *static_cast<const UNUM8*>(data));
                break;
            case PDU_PT_SNUM8:
                scalar("SNUM8", *static_cast<const SNUM8*>(data));
                break;
            case PDU_PT_UNUM16:
                scalar("UNUM16", *static_cast<const UNUM16*>(data));
                break;
            case PDU_PT_SNUM16:
                scalar("SNUM16", *static_cast<const SNUM16*>(data));
                break;
            case PDU_PT_UNUM32:
                scalar("UNUM32", *static_cast<const UNUM32*>(data));
                break;
            case PDU_PT_SNUM32:
                scalar("SNUM32", *static_cast<const SNUM32*>(data));
                break;
            // Only the ParamActLen bytes in use are written, not the field's capacity. The bytes
            // 0x01, 0x02 and 0x7F give "BYTEFIELD 1 2 127", and a length of zero leaves the type
            // word alone.
            case PDU_PT_BYTEFIELD: {
                const auto* field = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data);
                line += "BYTEFIELD";
                for (UNUM32 i = 0; i < field->ParamActLen; ++i) line += " " + std::to_string(field->pDataArray[i]);
                break;
            }
            case PDU_PT_LONGFIELD: {
                const auto* field = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data);
                line += "LONGFIELD";
                for (UNUM32 i = 0; i < field->ParamActLen; ++i) line += " " + std::to_string(field->pDataArray[i]);
                break;
            }
            // Clearing the line drops the "comparam 1 <id> " prefix already written, so an
            // unsupported type leaves no half-finished line in the scenario.
            default:
                line.clear();
        }
        DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        return line.empty() ? line : line + "\n";
    }
    std::vector<std::string> recorded(const std::string& prefix) { return sim->recorded(prefix); }
    // Lines after the defaults (a later line for the same id wins).
    virtual std::string extraScenario() const { return {}; }
    virtual std::string moduleDescription() const { return KESTRIN_FIXTURE_MDF; }

    vormtest::LogCapture log;
    vormtest::TempDir dir;
    // Collects the message boxes that the dialogs raise in asked. Entries pile up over a test, so
    // a test clears the list before the step whose warnings it counts.
    vormtest::ScriptedPrompter prompter;
    // Declared after dir, so the link is destroyed before the directory it was given, even if
    // TearDown has not reset it.
    std::unique_ptr<vormtest::SimPduLink> sim;
    // The dialogs get raw pointers into this tree, so it must outlive them. They are locals of the
    // test bodies and are gone before the fixture is.
    XML_MDF mdf;
    UNUM32 hCLL = 0;
};

TEST_F(ComParamsOnSimPdu, EveryColumnShowsAtTheDefaultSizeAndCanBeNarrowed) {
    ComParamsDialog dialog(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                           mdf.busTypes.at("BT_CAN").get(), nullptr);
    dialog.show();
    // Column and viewport widths mean little until the window has really been shown, so the
    // measuring below waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableView*>("comParams");
    ASSERT_TRUE(table);
    QHeaderView* header = table->horizontalHeader();
    const int out = header->count() - 1;
    // Pins down that the last column is the editable one, because the position checks below rely
    // on it.
    ASSERT_EQ(table->model()->headerData(out, Qt::Horizontal).toString(), "Value (Out)");
    // The editable column lies inside the view, wide enough for its header.
    EXPECT_LE(header->sectionViewportPosition(out) + header->sectionSizeHint(out), table->viewport()->width())
        << dialog.width() << " wide";
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    for (int c = 0; c < header->count(); ++c) EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive) << c;
    const int name = header->sectionSize(0);
    // A stretching section or a large minimum width would not accept half the size, and the next
    // check would see a wider column.
    header->resizeSection(0, name / 2);
    EXPECT_EQ(header->sectionSize(0), name / 2);
    vormtest::shot(&dialog, "ComParamsClass-default-size");
}

// The link holds a 200-byte tester-present message (a BYTEFIELD): its value columns are far
// wider than any screen.
class ComParamsWithALongValue : public ComParamsOnSimPdu {
protected:
    // The fixture's module description with room for 255 bytes in the message.
    std::string moduleDescription() const override {
        std::string text = vormtest::readFile(KESTRIN_FIXTURE_MDF);
        const std::string old = "<DEFAULT_VALUE>8 3 0x01 2 0x7F</DEFAULT_VALUE>";
        const std::size_t at = text.find(old);
        // An EXPECT, because the ASSERT macros can only be used in functions returning void. The
        // if that follows keeps replace() from throwing on npos when the fixture's text has
        // changed.
        EXPECT_NE(at, std::string::npos);
        // Only the leading capacity changes from 8 to 255. The 3 still counts the bytes that
        // follow, so the default itself stays the same while the 200 bytes from extraScenario()
        // now fit.
        if (at != std::string::npos) text.replace(at, old.size(), "<DEFAULT_VALUE>255 3 0x01 2 0x7F</DEFAULT_VALUE>");
        const auto path = dir.path() / "long_mdf.xml";
        vormtest::writeFile(path, text);
        return path.string();
    }
    std::string extraScenario() const override {
        std::string line = "comparam 1 36 BYTEFIELD";
        // The values run from 0 to 199, so each fits in one byte.
        for (int i = 0; i < 200; ++i) line += " " + std::to_string(i);
        return line + "\n";
    }
};

TEST_F(ComParamsWithALongValue, ValueColumnsStopAtAThirdOfTheScreenAndTheWholeValueIsTheToolTip) {
    ComParamsDialog dialog(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                           mdf.busTypes.at("BT_CAN").get(), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableView*>("comParams");
    QHeaderView* header = table->horizontalHeader();
    const int screen = dialog.screen()->availableGeometry().width();
    const int out = header->count() - 1;
    int row = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        if (table->model()->index(r, 0).data().toString() == "CP_TesterPresentMessage") row = r;
    ASSERT_GE(row, 0);
    const QString whole = table->model()->index(row, 3).data().toString();
    // Precondition for the width checks: if the text fitted on the screen, the columns could stay
    // within the limit without being limited at all.
    ASSERT_GT(table->fontMetrics().horizontalAdvance(whole), screen);

    EXPECT_LE(dialog.width(), screen);
    // The one pixel either way allows for integer rounding. A screen 1000 wide gives 333, so no
    // column before the last may exceed 334, and the long one must reach at least 332.
    for (int c = 0; c < out; ++c) EXPECT_LE(header->sectionSize(c), screen / 3 + 1) << c;
    EXPECT_GE(header->sectionSize(3), screen / 3 - 1) << "the long value takes all the column may have";
    // "Value (Out)" starts inside the view.
    EXPECT_LT(header->sectionViewportPosition(out), table->viewport()->width());
    // Columns 2 to 4 must offer their full text as the tool tip, since a limited column cuts it
    // off. The name column is checked below to have none.
    for (int c = 2; c <= out; ++c) {
        const QModelIndex cell = table->model()->index(row, c);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), cell.data().toString()) << c;
    }
    // Before any edit the output column already holds the same long value that was read from the
    // link.
    EXPECT_EQ(table->model()->index(row, out).data(Qt::ToolTipRole).toString(), whole);
    EXPECT_FALSE(table->model()->index(row, 0).data(Qt::ToolTipRole).isValid());

    // Still resizable by hand, and the table scrolls sideways once the columns are wider than it.
    for (int c = 0; c < header->count(); ++c) EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive) << c;
    EXPECT_NE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Nine times the initial limit: the third of the screen applies to the widths chosen at
    // opening and must not hold back a resize by hand.
    header->resizeSection(3, 3 * screen);
    EXPECT_EQ(header->sectionSize(3), 3 * screen);
    // The view may update its scroll range only from the event loop, so the maximum is read after
    // pending events have run.
    QCoreApplication::processEvents();
    EXPECT_GT(table->horizontalScrollBar()->maximum(), 0);
    vormtest::shot(&dialog, "ComParamsClass-long-value");
}

TEST_F(ComParamsOnSimPdu, ReadsTheLinkTypesASetsInAscendingIdAndRecordsTheItems) {
    // Calls recorded before the dialog exists are counted here, and the checks below index
    // relative to this number, so they do not depend on how the link was set up.
    const std::size_t seeded = recorded("PDUSetComParam").size();
    ComParamsDialog dialog(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                           mdf.busTypes.at("BT_CAN").get(), nullptr);
    dialog.show();
    // The forced failure of one id, and the bus type's ComParams the link was never given.
    std::vector<QString> failed;
    for (const auto& asked : prompter.asked) failed.push_back(asked.informativeText);
    // Searches the list instead of comparing all of it, because opening also warns about other
    // ComParams that the link does not hold.
    EXPECT_NE(std::find(failed.begin(), failed.end(), "Unable to get ComParam CP_P6Max from the library!"),
              failed.end());
    EXPECT_EQ(dialog.model()->rowCount(), 12);
    // As many reads as the model has rows, so opening the editor asks the link for no ComParam
    // twice.
    EXPECT_EQ(recorded("PDUGetComParam").size(), 12u);

    ComParamModel& model = *dialog.model();
    // Finds rows by ComParam name, so the test does not fix the order in which the model lists
    // them.
    const auto row = [&](const char* name) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, 0).data().toString() == name) return r;
        return -1;
    };
    EXPECT_EQ(model.index(row("CP_StMin"), 3).data().toString(), "0x0");
    // Column 3 is the value read from the link and column 4 the one to send. Typing into column 4
    // changes nothing on the link until buttonSet is clicked.
    ASSERT_TRUE(model.setData(model.index(row("CP_StMin"), 4), "0x10", Qt::EditRole));
    ASSERT_TRUE(model.setData(model.index(row("CP_CanFillerByte"), 4), "0x55", Qt::EditRole));
    // Drops the warnings from opening, so that the empty list after the click proves that sending
    // raised none.
    prompter.asked.clear();
    dialog.findChild<QPushButton*>("buttonSet")->click();
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_FALSE(dialog.isVisible());
    const auto sets = recorded("PDUSetComParam");
    // Twelve rows but only two calls: untouched ComParams are not sent.
    ASSERT_EQ(sets.size(), seeded + 2);
    // rfind with position 0 is a starts-with test. With link handle 1 the record must begin
    // "PDUSetComParam 1 1 111 {", and what stands in the braces is left open.
    EXPECT_EQ(sets[seeded].rfind("PDUSetComParam 1 " + std::to_string(hCLL) + " 111 {", 0), 0u) << sets[seeded];
    EXPECT_EQ(sets[seeded + 1].rfind("PDUSetComParam 1 " + std::to_string(hCLL) + " 172 {", 0), 0u) << sets[seeded + 1];
    // The number after the arrow is the call's result, and 0 is success.
    EXPECT_NE(sets[seeded + 1].find("-> 0"), std::string::npos);

    // The link now holds the new value: a new editor reads it.
    ComParamsDialog again(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL, mdf.protocols.at("P_UDS").get(),
                          nullptr, nullptr);
    // row() searches the first dialog's model, so this relies on CP_StMin having the same row in
    // the second one, which is opened without a bus type.
    EXPECT_EQ(again.model()->index(row("CP_StMin"), 3).data().toString(), "0x10");

    // One id refused by the link: one warning, the other still sent, the dialog stays open.
    sim->rewriteScenario("status PDUSetComParam 111 0x1\n");
    again.show();
    ASSERT_TRUE(again.model()->setData(again.model()->index(row("CP_StMin"), 4), "0x20", Qt::EditRole));
    ASSERT_TRUE(again.model()->setData(again.model()->index(row("CP_CanFillerByte"), 4), "0x66", Qt::EditRole));
    prompter.asked.clear();
    again.findChild<QPushButton*>("buttonSet")->click();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "PDUSetComParam");
    // The box shows the id in hexadecimal: 0x6f is the 111 from the scenario line.
    EXPECT_EQ(prompter.asked[0].text, "Failed to set ComParam 0x6f; error: PDU_ERR_FCT_FAILED!");
    EXPECT_TRUE(again.isVisible());
    const auto retried = recorded("PDUSetComParam");
    ASSERT_EQ(retried.size(), seeded + 4);
    EXPECT_EQ(retried[seeded + 2], "PDUSetComParam 111 -> 1");  // a forced answer records the id only
    // The record for 172 comes after the refused 111, which shows that a failure does not end the
    // sending loop.
    EXPECT_EQ(retried[seeded + 3].rfind("PDUSetComParam 1 1 172 {", 0), 0u) << retried[seeded + 3];
    EXPECT_NE(retried[seeded + 3].find("-> 0"), std::string::npos) << retried[seeded + 3];
}

// One row of the check box test: the table put on the link, and what the selection model must make
// of it.
struct SelectionCase {
    const char* what;
    std::vector<uint32_t> urids;
    // Number of ComParams given to each entry, which is the count shown in brackets in the label.
    uint32_t params;
    // Makes the read fail although the table has an entry, so empty labels come from the failure
    // and not from an empty table.
    bool failRead;
    QStringList labels;
    int ticked;
};

TEST_F(ComParamsOnSimPdu, UridCheckBoxesFromTheLinksTable) {
    const SelectionCase cases[] = {
        {"one entry starts ticked", {0x10}, 3, false, {"0x10 (3 ComParams)"}, 1},
        {"two entries start unticked",
         {0x10, PDU_ID_UNDEF},
         1,
         false,
         {"0x10 (1 ComParams)", "PDU_ID_UNDEF (1 ComParams)"},
         0},
        {"an empty table", {}, 0, false, {}, 0},
        {"a failed read", {0x10}, 1, true, {}, 0},
    };
    // A lone entry is ticked at once because there is nothing to choose between, while two or more
    // wait for the user. The failing case is last, so no other case runs after its status has been
    // forced.
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        sim->setUridTable(c.urids, c.params);
        if (c.failRead) sim->rewriteScenario("status PDUGetUniqueRespIdTable 0x1\n");
        URIDSelectionModel model(&sim->functions(), 1, hCLL);
        // Checks the model against Qt's item model contract and aborts on a breach. It is declared
        // after the model, so it is destroyed first.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QStringList labels;
        for (int row = 0; row < model.rowCount(); ++row) labels << model.index(row, 0).data().toString();
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(model.selectedCount(), c.ticked);
    }
}

TEST_F(ComParamsOnSimPdu, TicksGoStraightIntoTheModelThroughEditCoPURIDs) {
    // Three entries, so none starts ticked and selectedIds() below reflects the test's own ticks
    // alone.
    sim->setUridTable({0x10, 0x20, 0x30}, 1);
    URIDSelectionModel model(&sim->functions(), 1, hCLL);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QWidget owner;
    EditCoPURIDs dialog(&model, &owner);
    // The dialog is given an owner but must not become its Qt child, so the owner would not delete
    // it. Here it is a local and ends before the owner does.
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.objectName(), "CoPURIDClass");
    EXPECT_EQ(dialog.windowTitle(), "CoP: Edit URIDs");
    dialog.show();
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    QAbstractItemModel* shown = dialog.table()->model();
    // The table must show the very same model and no copy or proxy, which is why a tick counts at
    // once, without waiting for OK.
    ASSERT_EQ(shown, &model);
    EXPECT_TRUE(shown->setData(shown->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(shown->setData(shown->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(shown->setData(shown->index(1, 0), "x", Qt::DisplayRole));
    // Two accepted ticks give two signals. The refused write in the display role must not emit
    // one.
    EXPECT_EQ(changes, 2);
    // Row 2 was ticked before row 0, yet the ids come back in table order and not in the order of
    // ticking.
    EXPECT_EQ(model.selectedIds(), (std::vector<uint32_t>{0x10, 0x30}));
    vormtest::shot(&dialog);
    EXPECT_TRUE(shown->setData(shown->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(model.selectedIds(), (std::vector<uint32_t>{0x30}));
    dialog.findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The URID table editor on the fixture's CAN resource (10), with the data model of the fixture.
class UridEditor : public ComParamsOnSimPdu {
protected:
    // The environment is set first so that it is in place for everything the base SetUp and CData
    // do. The configuration variable names a file in the fresh temporary directory that is never
    // created.
    void SetUp() override {
        ::setenv("PDU_ROOT_FILE", vorm::platform::programFile().parent_path().c_str(), 1);
        ::setenv("PDU_CFG_FILE", (dir / "absent.xml").c_str(), 1);
        // A failed ASSERT in the base only returns from the base, so CData is still created on the
        // next line. Google Test then skips the test body.
        ComParamsOnSimPdu::SetUp();
        data = std::make_unique<CData>(nullptr, nullptr);
    }
    // The data model goes first, while the link and the XML layer still exist, and the variables
    // are removed last.
    void TearDown() override {
        data.reset();
        ComParamsOnSimPdu::TearDown();
        ::unsetenv("PDU_ROOT_FILE");
        ::unsetenv("PDU_CFG_FILE");
    }
    // Returns the dialog already shown, with the link's table read, so warnings from that read are
    // in prompter.asked by now. The dialog holds raw pointers to the fixture's data and must be
    // destroyed before TearDown.
    std::unique_ptr<EditURIDs> open() {
        auto dialog = std::make_unique<EditURIDs>(nullptr, Qt::WindowFlags(), &sim->functions(), 1, hCLL,
                                                  mdf.protocols.at("P_UDS").get(), 10, data.get());
        dialog->show();
        return dialog;
    }
    static QStringList items(EditURIDs& dialog) {
        QStringList out;
        for (int row = 0; row < dialog.list()->count(); ++row) out << dialog.list()->item(row)->text();
        return out;
    }
    // Goes through the line edit and the button as a user would, so parsing and the duplicate
    // check are part of each call. A refusal shows up only in prompter.asked.
    static void add(EditURIDs& dialog, const char* text) {
        dialog.findChild<QLineEdit*>("URIDID")->setText(text);
        dialog.findChild<QPushButton*>("pushNew")->click();
    }
    // The link's table as SimPDU holds it: each URID with its ComParam values.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> simTable() {
        // Reads the table back through the API and not from the dialog, so it shows what was
        // really written. The API allocates the table, which is released only after everything has
        // been copied out.
        PDU_UNIQUE_RESP_ID_TABLE_ITEM* table = nullptr;
        EXPECT_EQ((*sim)->PDUGetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
        // The null check lets a failed read end in an empty result, in addition to the failure
        // already reported.
        for (UNUM32 i = 0; table && i < table->NumEntries; ++i) {
            std::vector<uint32_t> values;
            // Each value is read as 32 bits, so this may only be used on tables whose ComParams
            // all have that size.
            for (UNUM32 p = 0; p < table->pUniqueData[i].NumParamItems; ++p)
                values.push_back(*static_cast<uint32_t*>(table->pUniqueData[i].pParams[p].pComParamData));
            out.emplace_back(table->pUniqueData[i].UniqueRespIdentifier, values);
        }
        (*sim)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(table));
        return out;
    }
    // The new text takes the place of what was forced before, so an empty string lifts a forced
    // status again.
    void forceScenario(const std::string& extra) { sim->rewriteScenario(extra); }
    std::unique_ptr<CData> data;
};

TEST_F(UridEditor, AnEmptyTableShowsTheTemplateAndAddingFollowsTheTablePositions) {
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), "URIDWindowClass");
    EXPECT_EQ(dialog->windowTitle(), "Edit URID Table");
    // The template is only a placeholder: the first successful add below replaces it instead of
    // joining it.
    EXPECT_EQ(items(*dialog), QStringList({"ID: PDU_ID_UNDEF"}));
    vormtest::shot(dialog.get(), "URIDWindowClass-page");

    // The cases run in order on one dialog, so each expected list includes what earlier cases
    // added. Moving or removing one changes the lists after it.
    struct AddCase {
        const char* typed;
        const char* box;  // the warning's text, or nullptr
        QStringList after;
    };
    // Input is read with C-style number prefixes: "0x1F", "31" and the octal "037" (3 * 8 + 7) are
    // all 31, so the last two are duplicates. Spaces around the number are accepted, but trailing
    // letters are not. "-1" wraps to 0xffffffff, and PDU_ID_UNDEF may be typed by name.
    const AddCase cases[] = {
        {"0x1F", nullptr, {"ID: 0x1f"}},
        {"31", "This ID already exists in the table. I will not overwrite it.", {"ID: 0x1f"}},
        {"037", "This ID already exists in the table. I will not overwrite it.", {"ID: 0x1f"}},
        {"abc", "Unable to parse your input. Please check carefully and try again.", {"ID: 0x1f"}},
        {"", "Unable to parse your input. Please check carefully and try again.", {"ID: 0x1f"}},
        {"12ab", "Unable to parse your input. Please check carefully and try again.", {"ID: 0x1f"}},
        {" 31", "This ID already exists in the table. I will not overwrite it.", {"ID: 0x1f"}},
        {"31 ", "This ID already exists in the table. I will not overwrite it.", {"ID: 0x1f"}},
        {"31abc", "Unable to parse your input. Please check carefully and try again.", {"ID: 0x1f"}},
        {"-1", nullptr, {"ID: 0x1f", "ID: 0xffffffff"}},
        {"0x20", nullptr, {"ID: 0x1f", "ID: 0xffffffff", "ID: 0x20"}},
        {"PDU_ID_UNDEF", nullptr, {"ID: 0x1f", "ID: 0xffffffff", "ID: 0x20", "ID: PDU_ID_UNDEF"}},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.typed);
        prompter.asked.clear();
        add(*dialog, c.typed);
        EXPECT_EQ(items(*dialog), c.after);
        if (c.box) {
            ASSERT_EQ(prompter.asked.size(), 1u);
            EXPECT_EQ(prompter.asked[0].title, "Invalid data");
            EXPECT_EQ(prompter.asked[0].text, c.box);
        } else {
            EXPECT_TRUE(prompter.asked.empty());
        }
    }
    // The table holds the ids in the same order as the list, and deletion relies on this match
    // between row and table position.
    EXPECT_EQ(dialog->table().GetIds(), (std::vector<uint32_t>{0x1f, 0xffffffff, 0x20, PDU_ID_UNDEF}));
    dialog->list()->setCurrentRow(3);
    dialog->findChild<QPushButton*>("pushDelete")->click();

    // Removes an entry from the middle, 0xffffffff, so that a mismatch between list rows and table
    // positions would show in the checks below.
    dialog->list()->setCurrentRow(1);
    dialog->findChild<QPushButton*>("pushDelete")->click();
    EXPECT_EQ(items(*dialog), QStringList({"ID: 0x1f", "ID: 0x20"}));
    EXPECT_EQ(dialog->table().GetIds(), (std::vector<uint32_t>{0x1f, 0x20}));
    dialog->list()->setCurrentRow(-1);
    dialog->findChild<QPushButton*>("pushDelete")->click();
    EXPECT_EQ(dialog->table().GetRowCount(), 2u) << "Delete without a current item does nothing";
}

TEST_F(UridEditor, EditingAnEntrysComParamsAndApplyingWritesTheTable) {
    auto dialog = open();
    add(*dialog, "0x10");
    add(*dialog, "0x11");
    auto* stack = dialog->findChild<QStackedWidget*>("stackedWidget");
    // Calls the slot directly instead of sending mouse events. Row 1 is the entry 0x11.
    dialog->itemDoubleClicked(dialog->list()->item(1));
    ASSERT_EQ(stack->currentWidget()->objectName(), "page_2");
    EXPECT_EQ(dialog->findChild<QLabel*>("labelEditURID")->text(), "You are editing URID ID: 0x11");
    auto* model = qobject_cast<ComParamModel*>(dialog->findChild<QTableView*>("comParams")->model());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "CP_CanRespUSDTId");
    ASSERT_TRUE(model->setData(model->index(1, 4), "0x7e9", Qt::EditRole));
    vormtest::shot(dialog.get(), "URIDWindowClass-page_2");
    // Takes the edit into the dialog's own entry and returns to the list. The link's table is
    // written later, by pushApply.
    dialog->findChild<QPushButton*>("pushEditApply")->click();
    EXPECT_EQ(stack->currentWidget()->objectName(), "page");

    // The page's Cancel returns without writing back.
    dialog->itemDoubleClicked(dialog->list()->item(0));
    // The model is fetched again because opening another entry may put a different one behind the
    // table.
    model = qobject_cast<ComParamModel*>(dialog->findChild<QTableView*>("comParams")->model());
    ASSERT_TRUE(model->setData(model->index(1, 4), "0x123", Qt::EditRole));
    dialog->findChild<QPushButton*>("pushEditCancel")->click();

    dialog->findChild<QPushButton*>("pushApply")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const auto table = simTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].first, 0x10u);
    EXPECT_EQ(table[1].first, 0x11u);
    // Still the defaults: the 0x123 typed before Cancel is gone. In the other entry only the
    // second value has changed, from 0x7e8 to 0x7e9.
    EXPECT_EQ(table[0].second, (std::vector<uint32_t>{0x7e0, 0x7e8}));
    EXPECT_EQ(table[1].second, (std::vector<uint32_t>{0x7e0, 0x7e9}));
}

TEST_F(UridEditor, OpeningAnEntryGrowsTheDialogJustEnoughForItsColumns) {
    auto dialog = open();
    add(*dialog, "0x10");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Taken once the window is exposed, so that later differences come from opening the entry and
    // not from the first showing.
    const QRect before = dialog->geometry();
    dialog->itemDoubleClicked(dialog->list()->item(0));
    QCoreApplication::processEvents();
    const QRect opened = dialog->geometry();
    EXPECT_EQ(opened.topLeft(), before.topLeft());
    EXPECT_EQ(opened.height(), before.height());
    // Not strictly greater, because a dialog that is already wide enough does not have to grow.
    EXPECT_GE(opened.width(), before.width());
    EXPECT_LE(opened.width(), dialog->screen()->availableGeometry().width());
    // Every column shows, and a wider dialog leaves the last one no more room than it needs
    // (beside the room kept for a vertical scroll bar).
    auto* table = dialog->findChild<QTableView*>("comParams");
    QHeaderView* header = table->horizontalHeader();
    const int out = header->count() - 1;
    EXPECT_LE(header->sectionViewportPosition(out) + header->sectionSizeHint(out), table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    // The cast is needed because QTableView declares sizeHintForColumn protected, while it is
    // public in QAbstractItemView. The column needs the wider of its contents and its header.
    const int outContents =
        std::max(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(out), header->sectionSizeHint(out));
    // Spare room is limited only if the dialog grew, because a dialog that was wide enough from
    // the start may leave the last column more. With contents of 100 and a scroll bar of 16, the
    // limit is 118.
    if (opened.width() > before.width()) {
        EXPECT_LE(header->sectionSize(out), outContents + table->verticalScrollBar()->sizeHint().width() + 2)
            << opened.width() << " wide";
    }
    // Going back and opening an entry again keeps that size.
    dialog->findChild<QPushButton*>("pushEditCancel")->click();
    dialog->itemDoubleClicked(dialog->list()->item(0));
    QCoreApplication::processEvents();
    // Compares the whole rectangle, so a dialog that added width at each opening would fail here.
    EXPECT_EQ(dialog->geometry(), opened);
}

TEST_F(UridEditor, ARefusedWriteKeepsTheDialogOpenWithTheEdit) {
    forceScenario("status PDUSetUniqueRespIdTable 0x1\n");
    auto dialog = open();
    add(*dialog, "0x10");
    prompter.asked.clear();
    dialog->findChild<QPushButton*>("pushApply")->click();
    // Unlike a successful Apply, which accepts the dialog, the failure must leave it open with the
    // entry still listed, so nothing typed is lost.
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "PDUSetUniqueRespIdTable");
    EXPECT_EQ(prompter.asked[0].text, "Received error: PDU_ERR_FCT_FAILED");
    EXPECT_EQ(items(*dialog), QStringList({"ID: 0x10"}));
}

TEST_F(UridEditor, AFailedReadStaysSilentAndATableThatDoesNotFitWarns) {
    forceScenario("status PDUGetUniqueRespIdTable 0x1\n");
    {
        auto dialog = open();
        EXPECT_TRUE(prompter.asked.empty());
        // A failed read leaves the list without even the template, which sets it apart from a
        // table that was read and is empty.
        EXPECT_EQ(dialog->list()->count(), 0);
    }
    // Lifts the forced status before the second dialog opens, since otherwise its read would fail
    // too and the table would never be compared.
    forceScenario("");
    sim->setUridTable({0x10}, 3);  // a ComParam id 122 that the link's unique-id set lacks
    auto dialog = open();
    // The list is not cleared before this, so the count of one also depends on the first dialog
    // having raised nothing.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "PDUGetUniqueRespIdTable");
    EXPECT_TRUE(prompter.asked[0].text.startsWith("The link's table does not fit"))
        << prompter.asked[0].text.toStdString();
}

}  // namespace
