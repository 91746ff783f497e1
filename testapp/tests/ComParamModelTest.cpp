// The ComParam table of a link on the fixture module description: rows by mode and class, the
// five columns, typed overrides and sending them, against a recording function table.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "lib/CData.h"
#include "lib/CXML.h"
#include "lib/XmlElements.h"
#include "lib/tests/LogCapture.h"
#include "testapp/ComParamModel.h"
#include "testapp/ComParamsDialog.h"
#include "testapp/Prompter.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

// What the recording implementation holds and answers: scalar values by id.
struct FakeLink {
    // An id without an entry here fails to read, just like one listed in failGet.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> values;  // id -> (data type, value)
    std::set<uint32_t> failGet, failSet;
    // Failed sends are recorded too, so a retry of one id shows up twice.
    std::vector<uint32_t> sent;  // ids in the order PDUSetComParam got them
    std::vector<uint32_t> sentValues;
    // Items handed back through fakeDestroy; compared with the number of successful reads to
    // detect leaks.
    int destroyed = 0;
};
// The function table takes plain function pointers without a context argument, so the callbacks
// reach the running test's FakeLink through this global. The fixture sets and clears it.
FakeLink* fake = nullptr;

T_PDU_ERROR fakeGet(UNUM32, UNUM32, UNUM32 id, PDU_PARAM_ITEM** item) {
    if (fake->failGet.count(id) || !fake->values.count(id)) return PDU_ERR_FCT_FAILED;
    auto* made = new PDU_PARAM_ITEM{};
    made->ItemType = PDU_IT_PARAM;
    made->ComParamId = id;
    made->ComParamDataType = static_cast<T_PDU_PT>(fake->values[id].first);
    // The value is allocated as a whole uint32_t for every data type, even an 8-bit one, because
    // fakeDestroy deletes it as a uint32_t.
    made->pComParamData = new uint32_t(fake->values[id].second);
    *item = made;
    return PDU_STATUS_NOERROR;
}

// Records the id and value before deciding on the result, so tests can see what was tried as well
// as what succeeded. A byte field is recorded with the value 0, which keeps sent and sentValues
// the same length.
T_PDU_ERROR fakeSet(UNUM32, UNUM32, PDU_PARAM_ITEM* item) {
    fake->sent.push_back(item->ComParamId);
    uint32_t value = 0;
    // Copies no more bytes than the type has: one up to PDU_PT_SNUM8, two up to PDU_PT_SNUM16,
    // else four. This relies on the enumerators being ordered by width. The rest of value stays
    // zero, so a UNUM8 of 0x22 is recorded as 0x22.
    if (item->ComParamDataType != PDU_PT_BYTEFIELD)
        std::memcpy(&value, item->pComParamData,
                    item->ComParamDataType <= PDU_PT_SNUM8    ? 1
                    : item->ComParamDataType <= PDU_PT_SNUM16 ? 2
                                                              : 4);
    fake->sentValues.push_back(value);
    return fake->failSet.count(item->ComParamId) ? PDU_ERR_FCT_FAILED : PDU_STATUS_NOERROR;
}

// Undoes the two allocations of fakeGet. The data is deleted through its real type, since deleting
// through the void pointer would be undefined.
T_PDU_ERROR fakeDestroy(PDU_ITEM* item) {
    auto* param = reinterpret_cast<PDU_PARAM_ITEM*>(item);
    delete static_cast<uint32_t*>(param->pComParamData);
    delete param;
    ++fake->destroyed;
    return PDU_STATUS_NOERROR;
}

// Gives each test a parsed module description, a fake link with nine readable ComParams and a
// temporary working directory. Tests choose which reads or sends fail through link, then build a
// model and look at its cells, the prompter's boxes and the log file.
class ComParamTable : public ::testing::Test {
protected:
    ComParamTable() {
        // Must come before a model is built on functions, because the model's reads call fakeGet,
        // which dereferences this pointer.
        fake = &link;
        functions.PDUGetComParam = fakeGet;
        functions.PDUSetComParam = fakeSet;
        functions.PDUDestroyItem = fakeDestroy;
        CXML::Initialise();
        CXML xml(CData::DefaultShortName);
        EXPECT_EQ(xml.ParseMDF(KESTRIN_FIXTURE_MDF, &mdf), 0u);
        // at() throws if the fixture description lacks the entry, which fails the test here
        // instead of passing a null protocol on.
        protocol = mdf.protocols.at("P_UDS").get();
        busType = mdf.busTypes.at("BT_CAN").get();
        // Each entry is id, data type, raw value. Signed values are given as bit patterns: 0xFE
        // for id 110 is -2 as an SNUM8.
        link.values = {{12, {PDU_PT_UNUM32, 17}},   {111, {PDU_PT_UNUM8, 200}}, {172, {PDU_PT_UNUM16, 5}},
                       {110, {PDU_PT_SNUM8, 0xFE}}, {168, {PDU_PT_SNUM16, 3}},  {41, {PDU_PT_SNUM32, 7}},
                       {999, {PDU_PT_UNUM32, 1}},   {77, {PDU_PT_UNUM32, 1}},   {400, {PDU_PT_UNUM32, 250000}}};
        ::chdir(dir.path().c_str());
    }
    ~ComParamTable() override {
        fake = nullptr;
        CXML::Terminate();
    }
    // The table as opened for the handles 1 and 2 with no overrides to start from. The final false
    // selects the normal rows; true would list the unique-response-id parameters instead.
    std::unique_ptr<ComParamModel> normalModel() {
        return std::make_unique<ComParamModel>(protocol, busType, std::map<uint32_t, CComParamRef*>{}, &functions, 1, 2,
                                               nullptr, false);
    }
    // Finds the first row with this name. CP_P2Max occurs twice, at rows 0 and 9, so the second
    // one can't be reached this way. An unknown name is reported as a failure and falls back to
    // row 0, letting the test go on.
    int rowOf(const ComParamModel& model, const char* name) {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.index(row, 0).data().toString() == name) return row;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    QString cell(const ComParamModel& model, const char* name, int column) {
        return model.index(rowOf(model, name), column).data().toString();
    }

    vormtest::LogCapture log;
    // The constructor makes this the working directory, so the testapp.log that the tests read is
    // written here and not shared between tests.
    vormtest::TempDir dir;
    vormtest::ScriptedPrompter prompter;
    FakeLink link;
    // SimPDU's table with the ComParam functions answered by the fake above.
    PDUFunctionTable functions{SIMPDU_LIBRARY};
    // Owns the objects that protocol and busType point to, so it has to live as long as the models
    // built on them.
    XML_MDF mdf;
    const XML_MDF_PROTOCOL* protocol = nullptr;
    const XML_MDF_PROTOCOL* busType = nullptr;
};

// Column 0 of every row in table order, so one comparison checks the set of rows, their order and
// repeated names.
QStringList names(const ComParamModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) out << model.index(row, 0).data().toString();
    return out;
}

TEST_F(ComParamTable, RowsByModeAndClassAndTheTraceFile) {
    link.failGet = {103, 36, 402};  // types the fake cannot answer
    prompter.buttons.clear();
    auto normal = normalModel();
    EXPECT_EQ(names(*normal),
              QStringList({"CP_P2Max", "CP_CanFillerByte", "CP_StMin", "CP_CanDataSizeOffset", "CP_RepeatReqCountTrans",
                           "CP_P6Max", "CP_TesterPresentMessage", "CP_AccessTimingOverride", "CP_NotInTheTable",
                           "CP_P2Max", "CP_Baudrate", "CP_CanBaudrateRecord"}));
    char expected[64];
    // The trace holds the bus type's address as 16 upper-case hexadecimal digits, so the expected
    // text has to be built at run time. It starts with a line break and ends without one.
    std::snprintf(expected, sizeof expected, "\nbusType: %016llX\nshowURIDs: 0",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(busType)));
    EXPECT_EQ(vormtest::readFile(dir / "testapp.log"), expected);

    // Unique-id mode with no function table and no bus type: the rows and their values must come
    // from the description alone.
    ComParamModel unique(protocol, nullptr, {}, nullptr, 0, 0, nullptr, true);
    EXPECT_EQ(names(unique), QStringList({"CP_CanPhysReqId", "CP_CanRespUSDTId"}));
    // The whole file is compared, so this also shows that the second model's trace replaced the
    // first one's.
    EXPECT_EQ(vormtest::readFile(dir / "testapp.log"), "\nbusType: 0000000000000000\nshowURIDs: 1");
    EXPECT_EQ(unique.index(0, 2).data().toString(), "0x7e0");
    // Twelve rows were read and three reads failed without producing an item, leaving 12 - 3 = 9
    // to destroy. The unique model adds none, having no function table.
    EXPECT_EQ(link.destroyed, 9) << "every item the library returned goes back to it";
}

TEST_F(ComParamTable, FiveColumnsPerDataType) {
    link.failGet = {103, 36, 402};
    auto model = normalModel();
    // Watches the model for breaches of the Qt model rules during the whole test and aborts on the
    // first one.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Value (XML: MDF)");
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), "Value (Out)");
    // The row header is the ComParam id: 12 is 0xc.
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), "0xc");
    // name, type, file, library, out
    EXPECT_EQ(cell(*model, "CP_CanFillerByte", 1), "PDU_PT_UNUM8");
    EXPECT_EQ(cell(*model, "CP_CanFillerByte", 2), "0xaa");
    EXPECT_EQ(cell(*model, "CP_CanFillerByte", 3), "0xc8");
    // With no override the out column repeats the library's value, 200 or 0xc8, and not the
    // description's 0xaa.
    EXPECT_EQ(cell(*model, "CP_CanFillerByte", 4), "0xc8");
    EXPECT_EQ(model->index(0, 2).data().toString(), "0x12") << "the COMPARAM_REF's own default";
    EXPECT_EQ(model->index(0, 3).data().toString(), "0x11");
    EXPECT_EQ(cell(*model, "CP_CanDataSizeOffset", 2), "0xffffffffffffffff") << "SNUM8 -1, 64-bit";
    // The raw byte 0xFE is -2 as an SNUM8 and is shown sign-extended to 64 bits. A reading as
    // unsigned would show 0xfe.
    EXPECT_EQ(cell(*model, "CP_CanDataSizeOffset", 3), "0xfffffffffffffffe");
    EXPECT_EQ(cell(*model, "CP_RepeatReqCountTrans", 2), "0xfffffffffffffffe");
    // The description's value is -100, again extended to 64 bits.
    EXPECT_EQ(cell(*model, "CP_P6Max", 2), "0xffffffffffffff9c");
    EXPECT_EQ(cell(*model, "CP_P6Max", 3), "0x7");
    EXPECT_EQ(cell(*model, "CP_CanBaudrateRecord", 2), "") << "LONGFIELD shows no text";
    EXPECT_EQ(cell(*model, "CP_AccessTimingOverride", 2), "");
    EXPECT_FALSE(cell(*model, "CP_TesterPresentMessage", 2).isEmpty());
    // 250000 in hexadecimal.
    EXPECT_EQ(cell(*model, "CP_Baudrate", 3), "0x3d090");
    // Column 4 is the one that takes typed values; the library's column beside it can be selected
    // but not edited.
    EXPECT_EQ(model->flags(model->index(0, 4)), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(model->index(0, 3)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TEST_F(ComParamTable, AFailedReadGivesOneBoxForItsRowAndTheTableStillOpens) {
    // Adds 111, which the fake could answer, to the three ids that fail anyway. That makes four
    // failed reads and so four boxes below.
    link.failGet = {103, 36, 402, 111};
    prompter.asked.clear();
    auto model = normalModel();
    ASSERT_EQ(prompter.asked.size(), 4u);
    EXPECT_EQ(prompter.asked[0].title, "ComParamModel");
    // CP_CanFillerByte stands in row 1, ahead of the other failing rows, so its box comes first.
    EXPECT_EQ(prompter.asked[0].informativeText, "Unable to get ComParam CP_CanFillerByte from the library!");
    EXPECT_EQ(model->rowCount(), 12);
    EXPECT_EQ(cell(*model, "CP_CanFillerByte", 3), "0xaa") << "the file's value stands in";
}

struct EditCase {
    const char* what;
    const char* name;
    const char* typed;
    // What setData returns. This is separate from whether the value was taken: the out-of-range
    // case returns true and changes nothing.
    bool result;
    // Null means the cell must still show what it showed before the edit.
    const char* shown;  // column 4 afterwards
    // The name cell carries a font exactly when the row has an override, so this tells whether one
    // was stored.
    bool bold;
    const char* boxTitle;  // nullptr: no box
};

// The first four rows spell 16 in different ways and must end alike. For an SNUM8, -1 and 0xff are
// the same 8 bits, so both show as 64-bit -1; typing that long text back is refused because it
// doesn't fit 8 bits.
const EditCase EditCases[] = {
    {"hexadecimal", "CP_StMin", "0x10", true, "0x10", true, nullptr},
    {"octal", "CP_StMin", "020", true, "0x10", true, nullptr},
    {"decimal", "CP_StMin", "16", true, "0x10", true, nullptr},
    {"blanks around", "CP_StMin", "  16 ", true, "0x10", true, nullptr},
    {"no number", "CP_StMin", "abc", false, "0x5", false, "Invalid data"},
    {"prefix only a number", "CP_StMin", "12ab", false, "0x5", false, "Invalid data"},
    {"300 for a UNUM8", "CP_CanFillerByte", "300", false, "0xc8", false, "Invalid data"},
    {"outside the file's range", "CP_StMin", "200", true, "0x5", false, nullptr},
    {"SNUM8 -1", "CP_CanDataSizeOffset", "-1", true, "0xffffffffffffffff", true, nullptr},
    {"SNUM8 0xff", "CP_CanDataSizeOffset", "0xff", true, "0xffffffffffffffff", true, nullptr},
    {"SNUM8 text typed back", "CP_CanDataSizeOffset", "0xffffffffffffffff", false, nullptr, false, "Invalid data"},
    {"byte list", "CP_TesterPresentMessage", "0x3e 0x80", true, "0x3e 0x80", true, nullptr},
    {"byte list with -1", "CP_TesterPresentMessage", "-1", true, "0xff", true, nullptr},
    {"byte list with 0x100", "CP_TesterPresentMessage", "0x3e 0x100", false, nullptr, false, "Error parsing PDU"},
    {"LONGFIELD not editable", "CP_CanBaudrateRecord", "1", false, "", false, nullptr},
};

TEST_F(ComParamTable, TypedValuesAsOneTableOfCases) {
    link.failGet = {103, 36, 402};
    for (const EditCase& c : EditCases) {
        SCOPED_TRACE(c.what);
        // A new model for each case keeps an override stored by one case from showing up in the
        // next.
        auto model = normalModel();
        // Building the model has just raised boxes for the three failing reads; they are dropped
        // so that the counts below cover the edit alone.
        prompter.asked.clear();
        const int row = rowOf(*model, c.name);
        const QString before = model->index(row, 4).data().toString();
        EXPECT_EQ(model->setData(model->index(row, 4), QString(c.typed), Qt::EditRole), c.result);
        EXPECT_EQ(model->index(row, 4).data().toString(), c.shown ? QString(c.shown) : before);
        EXPECT_EQ(model->index(row, 0).data(Qt::FontRole).isValid(), c.bold);
        if (c.bold) {
            EXPECT_TRUE(model->index(row, 0).data(Qt::FontRole).value<QFont>().bold());
        }
        if (c.boxTitle) {
            // ASSERT, because the next line reads asked[0], which does not exist when no box was
            // shown.
            ASSERT_EQ(prompter.asked.size(), 1u);
            EXPECT_EQ(prompter.asked[0].title, c.boxTitle);
        } else {
            EXPECT_TRUE(prompter.asked.empty());
        }
    }
    // The ten characters are the line break, "busType:" and a blank: the log still begins with the
    // model's trace after the last case.
    EXPECT_EQ(vormtest::readFile(dir / "testapp.log").substr(0, 10), "\nbusType: ");
}

TEST_F(ComParamTable, TearDownLinesFollowTheTraceEachOnALineOfItsOwn) {
    link.failGet = {103, 36, 402};
    auto normal = normalModel();
    const std::string trace = vormtest::readFile(dir / "testapp.log");
    // Precondition of this test: the trace leaves the last line open, so the first warning has to
    // break the line itself before writing.
    ASSERT_FALSE(trace.ends_with("\n"));
    {
        // Declared in its own block so that it handles the warnings below and is gone before the
        // log is read.
        kestrin::LogPrompter closing;
        // Captured and discarded, so the warnings don't clutter the test output; the assertion is
        // on the log file.
        testing::internal::CaptureStderr();
        kestrin::Prompter::current().warning(nullptr, "Disconnect", "PDU_ERR_MODULE_NOT_CONNECTED");
        kestrin::Prompter::current().warning(nullptr, "Destroy", "PDU_ERR_INVALID_HANDLE");
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(vormtest::readFile(dir / "testapp.log"),
              trace + "\nDisconnect: PDU_ERR_MODULE_NOT_CONNECTED\nDestroy: PDU_ERR_INVALID_HANDLE\n");
}

TEST_F(ComParamTable, AnEmptiedCellRemovesItsOverrideAndEveryChangeIsSignalled) {
    link.failGet = {103, 36, 402};
    auto model = normalModel();
    const int row = rowOf(*model, "CP_StMin");
    int changes = 0;
    // Counts signals across both edits. Storing the override and removing it must each give one,
    // or a view would keep showing the old text or the bold name.
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    ASSERT_TRUE(model->setData(model->index(row, 4), "0x10", Qt::EditRole));
    EXPECT_TRUE(model->hasOverride(172));
    // An empty text is accepted as "no override", not refused as a bad number, and the cell falls
    // back to the library's 5.
    ASSERT_TRUE(model->setData(model->index(row, 4), "", Qt::EditRole));
    EXPECT_FALSE(model->hasOverride(172));
    EXPECT_EQ(model->index(row, 4).data().toString(), "0x5");
    EXPECT_FALSE(model->index(row, 0).data(Qt::FontRole).isValid());
    EXPECT_EQ(changes, 2);
}

TEST_F(ComParamTable, ApplySendsInAscendingIdWithOneWarningPerFailure) {
    link.failGet = {103, 36, 402};
    auto model = normalModel();
    // With no overrides apply succeeds without calling the library at all.
    EXPECT_TRUE(model->apply(&functions, 1, 2)) << "nothing to send";
    EXPECT_TRUE(link.sent.empty());

    // Edited in the order 172, 111 but expected on the wire as 111, 172, so the order comes from
    // the ids and not from the typing.
    ASSERT_TRUE(model->setData(model->index(rowOf(*model, "CP_StMin"), 4), "16", Qt::EditRole));
    ASSERT_TRUE(model->setData(model->index(rowOf(*model, "CP_CanFillerByte"), 4), "0x22", Qt::EditRole));
    link.failSet = {111};
    prompter.asked.clear();
    EXPECT_FALSE(model->apply(&functions, 1, 2));
    // The failure of 111 comes first and must not keep 172 from being sent.
    EXPECT_EQ(link.sent, (std::vector<uint32_t>{111, 172}));
    EXPECT_EQ(link.sentValues, (std::vector<uint32_t>{0x22, 16}));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "PDUSetComParam");
    // 0x6f is 111, the id that was made to fail.
    EXPECT_EQ(prompter.asked[0].text, "Failed to set ComParam 0x6f; error: PDU_ERR_FCT_FAILED!");
    EXPECT_TRUE(model->hasOverride(111)) << "the overrides stay for another try";
}

TEST_F(ComParamTable, ScreenshotWithABoldOverride) {
    link.failGet = {103, 36, 402};
    auto model = normalModel();
    ASSERT_TRUE(model->setData(model->index(rowOf(*model, "CP_StMin"), 4), "16", Qt::EditRole));
    // Declared after the model, so the view is destroyed first and never refers to a deleted
    // model.
    QTableView view;
    view.setObjectName("ComParamTable");
    view.setModel(model.get());
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(760, 440);
    view.show();
    // Produces a picture for inspection; the appearance of the bold row is not compared with
    // anything here.
    vormtest::shot(&view);
}

}  // namespace

namespace {

// Runs the same fake link through the dialog, to check how the buttons turn the result of sending
// into closing or staying open.
class ComParamEditor : public ComParamTable {
protected:
    // Set before open(), since the reads happen while the dialog is being built.
    ComParamEditor() { link.failGet = {103, 36, 402}; }
    std::unique_ptr<ComParamsDialog> open() {
        auto dialog =
            std::make_unique<ComParamsDialog>(nullptr, Qt::WindowFlags(), &functions, 1, 2, protocol, busType, nullptr);
        dialog->show();
        return dialog;
    }
    static QPushButton* button(QDialog& dialog, const char* name) {
        auto* found = dialog.findChild<QPushButton*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(ComParamEditor, TheFormAndSetWithoutOverridesClosesAtOnce) {
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), "ComParamsClass");
    EXPECT_EQ(dialog->windowTitle(), "ComParamsDialog");
    EXPECT_EQ(dialog->table()->objectName(), "comParams");
    EXPECT_EQ(button(*dialog, "buttonSet")->text(), "Set");
    EXPECT_EQ(button(*dialog, "cancelButton")->text(), "Cancel");
    // Nothing was edited, so there is nothing to send and nothing can fail; Set then accepts the
    // dialog.
    button(*dialog, "buttonSet")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(ComParamEditor, AFailedSetKeepsTheDialogOpenWithItsOverrides) {
    auto dialog = open();
    ComParamModel& model = *dialog->model();
    ASSERT_TRUE(model.setData(model.index(rowOf(model, "CP_StMin"), 4), "0x10", Qt::EditRole));
    link.failSet = {172};
    // Opening the dialog raised boxes for the failed reads; without this the count of one below
    // would not hold.
    prompter.asked.clear();
    button(*dialog, "buttonSet")->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(model.hasOverride(172));
    ASSERT_EQ(prompter.asked.size(), 1u);
    // 0xac is 172, the id of CP_StMin.
    EXPECT_EQ(prompter.asked[0].text, "Failed to set ComParam 0xac; error: PDU_ERR_FCT_FAILED!");
    vormtest::shot(dialog.get());

    // The second click needs no new typing: the override kept after the failure is sent again, and
    // this time the dialog closes.
    link.failSet.clear();
    button(*dialog, "buttonSet")->click();
    EXPECT_FALSE(dialog->isVisible());
    // Both attempts are listed, as the fake records an id before it reports the failure.
    EXPECT_EQ(link.sent, (std::vector<uint32_t>{172, 172}));
}

TEST_F(ComParamEditor, CancelSendsNothing) {
    auto dialog = open();
    ComParamModel& model = *dialog->model();
    // A pending override is needed here, otherwise an empty sent list would prove nothing about
    // Cancel.
    ASSERT_TRUE(model.setData(model.index(rowOf(model, "CP_StMin"), 4), "1", Qt::EditRole));
    button(*dialog, "cancelButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(link.sent.empty());
}

}  // namespace
