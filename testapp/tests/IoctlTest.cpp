// The IOCTLs of a link tab run on the simulated D-PDU API: the inputs asked, what PDUIoCtl receives
// as SimPDU records it, the outcome boxes and the output items given back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/PDUFunctionTable.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "testapp/IoctlAddress.h"
#include "testapp/IoctlInput.h"
#include "testapp/IoctlRunner.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testapp/tests/SimPduLink.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

using kestrin::runIoctl;

// Marks a tab without a link. SimPDU writes it to its record as 4294967295, the number
// ReadVbattWithoutALink looks for.
constexpr UNUM32 NoLink = PDU_HANDLE_UNDEF;

// The scripted prompter that also keeps each box's icon and each text box's starting text.
class IoctlPrompter : public vormtest::ScriptedPrompter {
public:
    // The icon is kept before the call goes on to the base class, one per box shown. boxes()
    // depends on this: it pairs the nth icon with the nth entry of kind "box" in asked.
    QMessageBox::StandardButton show(const kestrin::Box& box) override {
        icons.push_back(box.icon);
        return ScriptedPrompter::show(box);
    }
    std::optional<QString> getText(QWidget* parent, const QString& title, const QString& label,
                                   const QString& text) override {
        initialTexts.push_back(text);
        return ScriptedPrompter::getText(parent, title, label, text);
    }
    std::vector<QMessageBox::Icon> icons;
    std::vector<QString> initialTexts;
};

// What a run asks: "text <label>" or "int <label>", each titled "Query".
std::vector<std::string> questions(const IoctlPrompter& prompter) {
    std::vector<std::string> asked;
    for (const auto& a : prompter.asked) {
        if (a.kind == "box") continue;
        EXPECT_EQ(a.title, "Query");
        asked.push_back((a.kind + " " + a.text).toStdString());
    }
    return asked;
}

// The boxes of a run: "<icon> <text>", each titled "Execute IOCTL" unless it is the refusal of a typed
// text ("Invalid data").
std::vector<std::string> boxes(const IoctlPrompter& prompter) {
    std::vector<std::string> shown;
    // Counts boxes, not entries of asked, since icons holds nothing for a question. It moves on
    // only past the continue below; advanced for each entry, it would look for the icon of a box
    // after two questions in icons[2] instead of icons[0].
    std::size_t box = 0;
    for (const auto& a : prompter.asked) {
        if (a.kind != "box") continue;
        // Any icon but Information reads as "warning".
        const char* icon = prompter.icons[box++] == QMessageBox::Information ? "info" : "warning";
        shown.push_back(std::string(icon) + " " + (a.title == "Execute IOCTL" ? "" : a.title.toStdString() + ": ") +
                        a.text.toStdString());
    }
    return shown;
}

// Each value can be followed to its box: 5000 for id 8 is shown as 0x1388, 0xAB for id 15 is
// recorded as 171 and shown as 0xab, 0x30 for id 22 is recorded as 48. The last line makes id 16
// return 0x11, which the record gives as 17. Ids 20 and 24 have no line here and come back with
// 98.
const char* const Outputs =
    "vbatt 1 12000\n"
    "ethernet 1\n"
    "ioctl 1 8 5000\n"
    "ioctl 1 15 0xAB\n"
    "ioctl 1 17 1\n"
    "ioctl 1 21 2\n"
    "ioctl 1 22 0x30\n"
    "status PDUIoCtl 16 0x11\n";

// Gives each test its own folder and its own simulated link. The check in TearDown follows every
// test of the fixture, so a run that keeps an output item fails its test even when its boxes are
// right.
class IoctlOnSimPdu : public ::testing::Test {
protected:
    void SetUp() override { sim = std::make_unique<vormtest::SimPduLink>(SIMPDU_LIBRARY, dir.path(), Outputs); }
    // sim goes first and the record is read after it, so the count is the one left at the end of
    // the link's life.
    void TearDown() override {
        sim.reset();
        // Every output item went back to SimPDU.
        EXPECT_EQ(simpdutest::recordedCalls(dir.path() / "simpdu-calls.txt", "# items not given back"),
                  std::vector<std::string>{"# items not given back: 0"});
    }
    kestrin::IoctlFunctions functions() const { return {sim->functions().PDUIoCtl, sim->functions().PDUDestroyItem}; }

    // Declared before sim and so destroyed after it: the files SimPduLink works with lie in this
    // folder.
    vormtest::TempDir dir;
    std::unique_ptr<vormtest::SimPduLink> sim;
};

// One row of the table below. texts and ints are separate queues, each in the order its own kind
// of box is asked: with texts {"WVWZZZ", ...} and ints {1, 0, ...} the run takes 1 as mode,
// "WVWZZZ" as value, then 0 as combination. A row must give exactly the answers its run uses up,
// since leftovers fail the test.
struct IoctlCase {
    const char* name;
    UNUM32 id;
    bool onLink;                         // else the tab has no link yet
    std::vector<const char*> texts;      // answers to text boxes; nullptr cancels
    std::vector<int> ints;               // answers to number boxes
    std::vector<std::string> questions;  // as questions() gives them
    const char* sent;                    // the record after "PDUIoCtl 1 <hCLL> ", nullptr: nothing sent
    std::vector<std::string> boxes;      // as boxes() gives them
};

const char* const Invalid = "warning Invalid data: Unable to parse your input. Please check carefully and try again.";

// Number texts follow the C prefixes: "0x1388" is sent as 5000, and "010" is octal, sent as 8. The
// limit is 32 bits, so 4294967296 (0x100000000) is one too many; "12ab", " 3" and an empty text
// are refused as well. The order of asking need not be that of the record: SET_ETH_SWITCH_STATE
// asks the pin first, so {"8", "1"} gives EthernetSenseState=1 EthernetActPinNumber=8. A refused
// number ends the run at once, so after "4294967296" as queue size the mode is not asked.
const IoctlCase Cases[] = {
    {"PDU_IOCTL_READ_VBATT", 6, false, {}, {}, {}, "6 NULL => 12000 -> 0", {"info READ_VBATT result: 12000 mV"}},
    {"PDU_IOCTL_READ_VBATT", 6, true, {}, {}, {}, "6 NULL => 12000 -> 0", {"info READ_VBATT result: 12000 mV"}},
    {"PDU_IOCTL_SET_PROG_VOLTAGE",
     7,
     false,
     {"0x1388", "15"},
     {},
     {"text Enter programming voltage, in mV:", "text Pin number on DLC:"},
     "7 {ItemType=4097 Data={ProgVoltage_mv=5000 PinOnDLC=15}} -> 0",
     {"info IOCTL PDU_IOCTL_SET_PROG_VOLTAGE has executed successfully..."}},
    {"PDU_IOCTL_SET_BUFFER_SIZE",
     10,
     true,
     {"010"},
     {},
     {"text Buffer size:"},
     "10 {ItemType=4096 Data=8} -> 0",
     {"info IOCTL PDU_IOCTL_SET_BUFFER_SIZE has executed successfully..."}},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES",
     14,
     false,
     {"16", "1"},
     {},
     {"text Queue size:", "text Queue mode:"},
     "14 {ItemType=4100 Data={QueueSize=16 QueueMode=1}} -> 0",
     {"info IOCTL PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES has executed successfully..."}},
    {"PDU_IOCTL_GET_CABLE_ID", 15, false, {}, {}, {}, "15 NULL => 171 -> 0", {"info Result: 0xab"}},
    {"PDU_IOCTL_READ_PROG_VOLTAGE", 8, false, {}, {}, {}, "8 NULL => 5000 -> 0", {"info Result: 0x1388"}},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE",
     17,
     false,
     {"7"},
     {},
     {"text Ignition Sense Pin Number:"},
     "17 {ItemType=4096 Data=7} => 1 -> 0",
     {"info IGNITIOON_SENSE result: 1"}},
    {"PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE",
     21,
     false,
     {},
     {},
     {},
     "21 {ItemType=6146 Data={LogicalAddress=0 DoIPCtrlTimeout=0}} => 2 -> 0",
     {"info Result: 0x2"}},
    {"PDU_IOCTL_GET_ENTITY_STATUS",  // SimPDU gives no entity status
     20,
     false,
     {},
     {},
     {},
     "20 {ItemType=6146 Data={LogicalAddress=0 DoIPCtrlTimeout=0}} -> 98",
     {"warning IOCTL PDU_IOCTL_GET_ENTITY_STATUS returned error: PDU_ERR_ID_NOT_SUPPORTED..."}},
    {"PDU_IOCTL_GET_ETH_PIN_OPTION",
     22,
     false,
     {"3"},
     {},
     {"text Ethernet Activation Pin Number:"},
     "22 {ItemType=4096 Data=3} => 48 -> 0",
     {"info Result: 0x30"}},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE",
     19,
     false,
     {"8", "1"},
     {},
     {"text Ethernet Switch Pin Number:", "text Ethernet Sense State:"},
     "19 {ItemType=6145 Data={EthernetSenseState=1 EthernetActPinNumber=8}} 1 -> 0",
     {"info IOCTL PDU_IOCTL_SET_ETH_SWITCH_STATE has executed successfully..."}},
    {"PDU_IOCTL_MS_SET_BRIDGE_SWITCH_STATE",  // an IO_CTRL SimPDU does not know
     24,
     false,
     {"5", "0"},
     {},
     {"text Ethernet Switch Pin Number:", "text Ethernet Sense State:"},
     "24 {ItemType=6145 Data={EthernetSenseState=0 EthernetActPinNumber=5}} -> 98",
     {"warning IOCTL PDU_IOCTL_MS_SET_BRIDGE_SWITCH_STATE returned error: PDU_ERR_ID_NOT_SUPPORTED..."}},
    {"PDU_IOCTL_CLEAR_RX_QUEUE",
     5,
     true,
     {},
     {},
     {},
     "5 NULL -> 0",
     {"info IOCTL PDU_IOCTL_CLEAR_RX_QUEUE has executed successfully..."}},
    {"PDU_IOCTL_SEND_BREAK",  // the scenario forces 0x11
     16,
     true,
     {},
     {},
     {},
     nullptr,
     {"warning IOCTL PDU_IOCTL_SEND_BREAK returned error: PDU_ERR_COMM_PC_TO_VCI_FAILED..."}},
    {"PDU_IOCTL_GENERIC",
     9,
     true,
     {},
     {},
     {},
     nullptr,
     {"warning IOCTL PDU_IOCTL_GENERIC is not supported by this test application..."}},
    // Texts that are no 32-bit number send nothing.
    {"PDU_IOCTL_SET_BUFFER_SIZE", 10, true, {"abc"}, {}, {"text Buffer size:"}, nullptr, {Invalid}},
    {"PDU_IOCTL_SET_PROG_VOLTAGE",
     7,
     false,
     {"5000", "0x100000000"},
     {},
     {"text Enter programming voltage, in mV:", "text Pin number on DLC:"},
     nullptr,
     {Invalid}},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", 14, false, {"4294967296"}, {}, {"text Queue size:"}, nullptr, {Invalid}},
    {"PDU_IOCTL_READ_IGNITION_SENSE_STATE",
     17,
     false,
     {"12ab"},
     {},
     {"text Ignition Sense Pin Number:"},
     nullptr,
     {Invalid}},
    {"PDU_IOCTL_SET_ETH_SWITCH_STATE",
     19,
     false,
     {"8", ""},
     {},
     {"text Ethernet Switch Pin Number:", "text Ethernet Sense State:"},
     nullptr,
     {Invalid}},
    {"PDU_IOCTL_GET_ETH_PIN_OPTION",
     22,
     false,
     {" 3"},
     {},
     {"text Ethernet Activation Pin Number:"},
     nullptr,
     {Invalid}},
    // A cancelled box ends the run silently.
    {"PDU_IOCTL_SET_PROG_VOLTAGE",
     7,
     false,
     {"5000", nullptr},
     {},
     {"text Enter programming voltage, in mV:", "text Pin number on DLC:"},
     nullptr,
     {}},
    {"PDU_IOCTL_GET_ETH_PIN_OPTION", 22, false, {nullptr}, {}, {"text Ethernet Activation Pin Number:"}, nullptr, {}},
    // Vehicle identification: mode 0 asks no value and sends a null one; no addresses, a null array.
    {"PDU_IOCTL_VEHICLE_ID_REQUEST",
     23,
     false,
     {},
     {0, 1, 500, 0},
     {"int PreselectionMode:", "int CombinationMode:", "int VehicleDiscoveryTime:",
      "int NumDestinationAddresses (0 for default broadcast AND multicast):"},
     "23 {ItemType=6144 Data={PreselectionMode=0 PreselectionValue=NULL CombinationMode=1 VehicleDiscoveryTime=500 "
     "NumDestinationAddresses=0 DestinationAddresses=NULL}} -> 0",
     {"info IOCTL PDU_IOCTL_VEHICLE_ID_REQUEST has executed successfully..."}},
    // Two addresses in their order, the second corrected after an invalid text.
    {"PDU_IOCTL_VEHICLE_ID_REQUEST",
     23,
     true,
     {"WVWZZZ", "192.168.0.10", "300.1.1.1", "fe80::1"},
     {1, 0, 2147483647, 2},
     {"int PreselectionMode:", "text PreselectionValue:", "int CombinationMode:", "int VehicleDiscoveryTime:",
      "int NumDestinationAddresses (0 for default broadcast AND multicast):", "text DestinationAddress #0",
      "text DestinationAddress #1", "text DestinationAddress #1 is invalid, please correct!"},
     "23 {ItemType=6144 Data={PreselectionMode=1 PreselectionValue=\"WVWZZZ\" CombinationMode=0 "
     "VehicleDiscoveryTime=2147483647 NumDestinationAddresses=2 DestinationAddresses=[{IpVersion=4 "
     "Address=C0A8000A} {IpVersion=6 Address=FE800000000000000000000000000001}]}} -> 0",
     {"info IOCTL PDU_IOCTL_VEHICLE_ID_REQUEST has executed successfully..."}},
    // Cancelling the third address sends nothing.
    {"PDU_IOCTL_VEHICLE_ID_REQUEST",
     23,
     false,
     {"192.168.0.10", "fe80::1", nullptr},
     {0, 0, 0, 3},
     {"int PreselectionMode:", "int CombinationMode:", "int VehicleDiscoveryTime:",
      "int NumDestinationAddresses (0 for default broadcast AND multicast):", "text DestinationAddress #0",
      "text DestinationAddress #1", "text DestinationAddress #2"},
     nullptr,
     {}},
};

// All rows run on the one link of the fixture, so the record grows from row to row and each check
// has to cut off what came before.
TEST_F(IoctlOnSimPdu, EachIoctlAsksSendsAndShowsItsOutcome) {
    for (const IoctlCase& c : Cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.texts.size()) + " texts");
        IoctlPrompter prompter;
        // A null QString is the scripted cancel, an empty one is a real answer: nullptr ends the
        // run silently, while "" for the sense state is refused with the Invalid box. QString("")
        // is empty but not null, so the two stay apart.
        for (const char* text : c.texts) prompter.texts.push_back(text ? QString(text) : QString());
        for (int value : c.ints) prompter.ints.push_back(value);
        const std::size_t before = sim->recorded("PDUIoCtl").size();
        const UNUM32 hCLL = c.onLink ? sim->hCLL() : NoLink;

        runIoctl(c.name, c.id, functions(), 1, hCLL, prompter, nullptr);

        EXPECT_EQ(questions(prompter), c.questions);
        EXPECT_EQ(boxes(prompter), c.boxes);
        // An answer left over means that the run stopped earlier than the row says.
        EXPECT_TRUE(prompter.texts.empty() && prompter.ints.empty()) << "answers left unasked";
        std::vector<std::string> sent = sim->recorded("PDUIoCtl");
        // Drops the calls of earlier rows. before was taken ahead of the run, so what stays is
        // what this row sent.
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        // Three outcomes: a row with sent must have made exactly that one call; id 16 has its
        // status forced by the scenario, which leaves a shorter line without module and handle;
        // every other row must not have reached PDUIoCtl at all.
        if (c.sent) {
            EXPECT_EQ(sent, std::vector<std::string>{"PDUIoCtl 1 " + std::to_string(hCLL) + " " + c.sent});
        } else if (c.id == 16) {
            EXPECT_EQ(sent, std::vector<std::string>{"PDUIoCtl 16 -> 17"});  // the forced answer's record
        } else {
            // front() is evaluated only when the check fails, and then there is a first line to
            // show.
            EXPECT_TRUE(sent.empty()) << sent.front();
        }
    }
}

TEST_F(IoctlOnSimPdu, TextBoxesStartAtZeroAndAnAddressAskedAgainShowsItsText) {
    IoctlPrompter prompter;
    prompter.texts = {"1", "2"};
    runIoctl("PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", 14, functions(), 1, NoLink, prompter, nullptr);
    EXPECT_EQ(prompter.initialTexts, (std::vector<QString>{"0", "0"}));

    IoctlPrompter vehicle;
    // Mode 2 is not 0, so the value is asked too; then come combination 0, time 0 and one address.
    vehicle.ints = {2, 0, 0, 1};
    vehicle.texts = {"", "10.0.0.256", "::1"};
    runIoctl("PDU_IOCTL_VEHICLE_ID_REQUEST", 23, functions(), 1, NoLink, vehicle, nullptr);
    // The value starts empty, the address empty, and the corrected address with the refused text.
    EXPECT_EQ(vehicle.initialTexts, (std::vector<QString>{"", "", "10.0.0.256"}));
    // The call of the first run is in the record too, so the last line is the one to check. Its
    // start, with module, handle and id, is left out of the comparison.
    EXPECT_TRUE(sim->recorded("PDUIoCtl")
                    .back()
                    .ends_with("PreselectionMode=2 PreselectionValue=\"\" CombinationMode=0 VehicleDiscoveryTime=0 "
                               "NumDestinationAddresses=1 DestinationAddresses=[{IpVersion=6 "
                               "Address=00000000000000000000000000000001}]}} "
                               "-> 0"))
        << sim->recorded("PDUIoCtl").back();
}

// The run through the function table a link tab holds, on a module without a link.
TEST(IoctlOnFunctionTable, ReadVbattWithoutALink) {
    vormtest::TempDir dir;
    const auto scenario = dir.path() / "scenario.txt";
    const auto record = dir.path() / "simpdu-calls.txt";
    simpdutest::writeScenario(scenario, "module 1 1 AVAIL VCI\nvbatt 1 12000\nrecord " + record.string() + "\n");
    {
        // The block ends the table's life before the record is read below.
        PDUFunctionTable table(SIMPDU_LIBRARY);
        // A std::string, not a literal, because PDUConstruct takes its options as a pointer to
        // writable characters.
        std::string options = "scenario='" + scenario.string() + "'";
        ASSERT_EQ(table.PDUConstruct(options.data(), nullptr), PDU_STATUS_NOERROR);
        ASSERT_EQ(table.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        IoctlPrompter prompter;
        runIoctl("PDU_IOCTL_READ_VBATT", 6, table, 1, NoLink, prompter, nullptr);
        EXPECT_EQ(boxes(prompter), std::vector<std::string>{"info READ_VBATT result: 12000 mV"});
        EXPECT_EQ(table.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
    }
    EXPECT_EQ(simpdutest::recordedCalls(record, "PDUIoCtl"),
              std::vector<std::string>{"PDUIoCtl 1 4294967295 6 NULL => 12000 -> 0"});
    EXPECT_EQ(simpdutest::recordedCalls(record, "# items not given back"),
              std::vector<std::string>{"# items not given back: 0"});
}

// An implementation that answers what the test sets, and counts the items given back.
struct FakeAnswer {
    T_PDU_ERROR status = PDU_STATUS_NOERROR;
    bool item = false;  // an output item
    bool data = false;  // with a data word
    UNUM32 word = 0;
    int destroyed = 0;
};
// Global because the fakes are plain functions and have nowhere else to find their answer. A test
// assigns it before its run.
FakeAnswer fake;

// The inputs are ignored. Without an item *output stays as the caller set it, so the run has to
// start from a null pointer to notice that nothing came. An item is handed out whatever the status
// is.
T_PDU_ERROR fakeIoCtl(UNUM32, UNUM32, UNUM32, PDU_DATA_ITEM*, PDU_DATA_ITEM** output) {
    if (fake.item) *output = new PDU_DATA_ITEM{PDU_IT_IO_UNUM32, fake.data ? new UNUM32(fake.word) : nullptr};
    return fake.status;
}

// Undoes what fakeIoCtl allocated, the word first, then the item that points at it. The casts are
// needed because delete must see the type that new made; deleting a null pData does nothing.
T_PDU_ERROR fakeDestroyItem(PDU_ITEM* item) {
    auto* data = reinterpret_cast<PDU_DATA_ITEM*>(item);
    delete static_cast<UNUM32*>(data->pData);
    delete data;
    ++fake.destroyed;
    return PDU_STATUS_NOERROR;
}

TEST(IoctlOutcome, NoOutputAndUnknownStatusesAndTheOutputAlwaysGivenBack) {
    // {} gives no item and {PDU_STATUS_NOERROR, true} an item without a word; both are shown as no
    // data. 0xFFFFFFFF is shown as 0xffffffff or 4294967295, so the word counts as unsigned.
    // PDU_IOCTL_RESET shows plain success although a word came. Status 0x7777 has no name, which
    // leaves nothing before the dots, and its word 1 is not shown.
    const struct {
        const char* name;
        FakeAnswer answer;
        std::string box;
    } cases[] = {
        {"PDU_IOCTL_READ_VBATT", {}, "warning READ_VBATT has not returned any data..."},
        {"PDU_IOCTL_READ_VBATT", {PDU_STATUS_NOERROR, true}, "warning READ_VBATT has not returned any data..."},
        {"PDU_IOCTL_GET_CABLE_ID", {}, "warning IOCTL has not returned any data..."},
        {"PDU_IOCTL_READ_PROG_VOLTAGE", {PDU_STATUS_NOERROR, true}, "warning IOCTL has not returned any data..."},
        {"PDU_IOCTL_READ_IGNITION_SENSE_STATE", {}, "warning IOCTL has not returned any data..."},
        {"PDU_IOCTL_GET_CABLE_ID", {PDU_STATUS_NOERROR, true, true, 0xFFFFFFFF}, "info Result: 0xffffffff"},
        {"PDU_IOCTL_READ_VBATT", {PDU_STATUS_NOERROR, true, true, 0xFFFFFFFF}, "info READ_VBATT result: 4294967295 mV"},
        {"PDU_IOCTL_RESET",
         {PDU_STATUS_NOERROR, true, true, 7},
         "info IOCTL PDU_IOCTL_RESET has executed successfully..."},
        {"PDU_IOCTL_READ_VBATT",
         {static_cast<T_PDU_ERROR>(0x7777), true, true, 1},
         "warning IOCTL PDU_IOCTL_READ_VBATT returned error: ..."},
    };
    const kestrin::IoctlFunctions functions{fakeIoCtl, fakeDestroyItem};
    for (const auto& c : cases) {
        // Also sets destroyed back to 0, so each row counts its own items.
        fake = c.answer;
        IoctlPrompter prompter;
        prompter.texts = {"1"};  // the pin of READ_IGNITION_SENSE_STATE
        // Every row passes id 1 and still gets its own kind of box: the handling is chosen by the
        // name.
        runIoctl(c.name, 1, functions, 1, NoLink, prompter, nullptr);
        EXPECT_EQ(boxes(prompter), std::vector<std::string>{c.box}) << c.name;
        // Given back once when there was an item, also after the failure status and for an item
        // without a word.
        EXPECT_EQ(fake.destroyed, c.answer.item ? 1 : 0) << c.name;
    }
}

TEST(IoctlInput, ItemsPointAtTheirOwnBuffersAfterACopy) {
    kestrin::VehicleIdRequest request;
    request.preselectionMode = 1;
    request.preselectionValue = "WVW";
    request.addresses.push_back({4, {10, 0, 0, 1}});
    // On the heap, so that the original can be destroyed while its copies live on.
    auto original = std::make_unique<kestrin::IoctlInput>(kestrin::IoctlInput::vehicleIdRequest(request));
    const kestrin::IoctlInput copy = *original;
    // Has the original set up its own item after the copy was taken; the copy must not be
    // affected.
    original->item();
    original.reset();
    // A copy of the copy, made after the original is gone. Pointers carried over from the original
    // would now lead to freed memory.
    kestrin::IoctlInput input = copy;
    const PDU_DATA_ITEM* item = input.item();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ItemType, PDU_IT_IO_VEHICLE_ID_REQUEST);
    const auto* record = static_cast<const PDU_IO_VEHICLE_ID_REQUEST*>(item->pData);
    EXPECT_STREQ(record->PreselectionValue, "WVW");
    ASSERT_EQ(record->NumDestinationAddresses, 1u);
    EXPECT_EQ(record->pDestinationAddresses[0].pAddress[3], 1);

    EXPECT_EQ(kestrin::IoctlInput().item(), nullptr);
    kestrin::IoctlInput entity = kestrin::IoctlInput::entityAddress();
    EXPECT_EQ(entity.item()->ItemType, PDU_IT_IO_ENTITY_ADDRESS);
    // Two 32-bit zeros, the LogicalAddress=0 and DoIPCtrlTimeout=0 of the record lines above.
    EXPECT_EQ(std::memcmp(entity.item()->pData, "\0\0\0\0\0\0\0\0", 8), 0);
}

TEST(IoctlAddress, TextsReadAsIpv4ThenIpv6) {
    const struct {
        const char* text;
        uint32_t version;  // 0: no address
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"192.168.0.10", 4, {192, 168, 0, 10}},
        {"fe80::1", 6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"::ffff:1.2.3.4", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"300.1.1.1", 0, {}},
        {"1.2.3", 0, {}},
        {" 1.2.3.4", 0, {}},
        {"", 0, {}},
        {"fe80::1::2", 0, {}},
    };
    for (const auto& c : cases) {
        const kestrin::AddressReading reading = kestrin::readDestinationAddress(QByteArray(c.text));
        // A text that is no address does not count as an error: the code stays 0 and only address
        // is empty.
        EXPECT_EQ(reading.errorCode, 0) << c.text;
        ASSERT_EQ(reading.address.has_value(), c.version != 0) << c.text;
        if (!reading.address) continue;
        EXPECT_EQ(reading.address->ipVersion, c.version) << c.text;
        EXPECT_EQ(reading.address->bytes, c.bytes) << c.text;
    }
    // The length 9 takes in the zero byte and the x behind the seven characters. Read as a plain C
    // string, the text would end at the zero byte and pass as 1.2.3.4.
    EXPECT_FALSE(kestrin::readDestinationAddress(QByteArray("1.2.3.4\0x", 9)).address);
}

TEST(IoctlAddress, WindowsErrorTextIsTheSystemsMessage) {
    EXPECT_EQ(kestrin::WindowsErrorText(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(kestrin::WindowsErrorText(EAFNOSUPPORT), QString::fromLocal8Bit(std::strerror(EAFNOSUPPORT)));
    // Numbers without a system message give this fixed text, not the "Unknown error" wording that
    // glibc's strerror has for them.
    EXPECT_EQ(kestrin::WindowsErrorText(99999), "<unknown>");
    EXPECT_EQ(kestrin::WindowsErrorText(0xFFFFFFFF), "<unknown>");
}

// The real input box and outcome box of one run, for review.
TEST(IoctlBoxes, ScreenshotsOfTheInputAndTheOutcome) {
    fake = {PDU_STATUS_NOERROR, true, true, 12000};
    // Set up before runIoctl because the boxes are modal: the call does not return until they are
    // closed, so they have to be answered from inside it.
    vormtest::whenModalShown([](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), "Query");
        EXPECT_EQ(input->labelText(), "Ignition Sense Pin Number:");
        EXPECT_EQ(input->textValue(), "0");
        input->setTextValue("7");
        vormtest::shot(input, "ioctl-input");
        // Set up before accept() below, since the outcome box opens within the same runIoctl call
        // once the input box has closed.
        vormtest::whenModalShown([](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->windowTitle(), "Execute IOCTL");
            EXPECT_EQ(message->text(), "IGNITIOON_SENSE result: 12000");
            vormtest::shot(message, "ioctl-outcome");
            message->accept();
        });
        input->accept();
    });
    kestrin::BoxPrompter prompter;
    runIoctl("PDU_IOCTL_READ_IGNITION_SENSE_STATE", 17, kestrin::IoctlFunctions{fakeIoCtl, fakeDestroyItem}, 1, NoLink,
             prompter, nullptr);
    EXPECT_EQ(fake.destroyed, 1);
}

}  // namespace
