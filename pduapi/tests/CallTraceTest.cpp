// The entry and exit texts of the exported functions, on hand-built records.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "pduapi/CallTrace.h"
#include "testsupport/TestEnv.h"

using namespace zorvpdu;

namespace {

// Fixture for the text tests. A test passes text() a lambda that calls one or more CallTrace
// methods on an open group, then compares the cleaned result with a literal. The log file itself
// is not read back here, so the checks rest on what the group holds in memory.
class CallTraceTexts : public ::testing::Test {
protected:
    // The trace is opened with the DPDU category, whose name text() expects in the line prefix.
    // The built-in ids must be filled before a group is built, since expected texts carry names
    // for plain numbers, such as 12 as CP_P2Max and pin type 2000 as HI.
    void SetUp() override {
        trace_.open({(temp_ / "log.txt").string(), TraceDpdu, false, true});
        objects_.fillBuiltIns();
    }
    // The group's text without prefixes, with pointers and times of day masked.
    std::string text(const std::function<void(TraceText&)>& build) {
        // The group is bound to the fixture's trace and handed to the caller's lambda, so one call
        // can hold an entry and an exit text in a row.
        TraceText group(trace_);
        build(group);
        // regex_replace replaces all matches, so the prefix goes from the later lines of a
        // multi-line group as well as from the first.
        std::string out = std::regex_replace(group.text(), std::regex(R"(\d{8} \(thr:\d{8}\) DPDU   )"), "");
        // Exactly 16 upper-case digits are masked, which spares handles and codes such as 0x5 or
        // 0x1000004. A null printed at full width also turns into PTR, as pAPITag does in the
        // "construct null" case, so PTR in an expected text does not prove a non-null pointer.
        out = std::regex_replace(out, std::regex("0x[0-9A-F]{16}"), "PTR");
        return std::regex_replace(out, std::regex(R"(time=\d\d:\d\d:\d\d)"), "time=T");
    }
    // Members are destroyed in reverse order, so declaring the folder before trace_ keeps it in
    // place until the trace has gone.
    vormtest::TempDir temp_;
    Trace trace_;
    ObjectIdTables objects_;
    // Must stay below objects_: members are constructed in declaration order and this one takes
    // the tables in its constructor.
    CallTrace calls_{objects_};
};

}  // namespace

// Runs a table of small groups over shared records. Besides the normal forms it pins down the null
// and failure forms: a null argument, a null list behind a valid argument, and an error status,
// which ends the text after the status even when a filled list is passed.
TEST_F(CallTraceTexts, EntryAndExitOfEveryKindOfArgument) {
    // Holds a real carriage return and line feed. The expected text has them as the visible
    // characters \r\n, so a client's option string cannot split the entry line.
    char option[] = "scenario='a'\r\nnext";
    // 0xC0 has the two top bits set, and the expected text names both: RawMode and ChecksumMode.
    UNUM8 create[] = {0xC0};
    PDU_FLAG_DATA createFlags{1, create};
    PDU_PIN_DATA pins[] = {{6, 2000}, {14, 2001}};
    // Bus type 3, protocol 3 and two pins. The count must match the length of pins, because the
    // trace lists Pin0 and Pin1 from that array.
    PDU_RSC_DATA resource{3, 3, 2, pins};
    // Serves several cases, as a tag address and as the returned link and ComPrimitive handle,
    // which is why both *phCLL and *phCoP read 0x5.
    UNUM32 handle = 5;
    // The null name is printed as Name=NULL, with the additional text in brackets after it. The
    // cast is needed because the field is a non-const char pointer; the literal behind it must not
    // be written to.
    PDU_MODULE_DATA module{1, 1, nullptr, const_cast<char*>("extra"), PDU_MODST_READY};
    PDU_MODULE_ITEM moduleItem{PDU_IT_MODULE_ID, 1, &module};
    PDU_MODULE_ITEM* moduleList = &moduleItem;
    PDU_MODULE_ITEM* noList = nullptr;
    UNUM32 undef = PDU_ID_UNDEF, id = 12;
    UNUM8 data[] = {1, 2, 3};
    // Flag bytes are printed in array order, giving 40000000, and the 0x40 bit of the first byte
    // is named SUPPRESS_POS_RESP.
    UNUM8 tx[] = {0x40, 0, 0, 0};
    UNUM8 mask[] = {0xFF, 0x0F}, pattern[] = {0x62, 0x01};
    UNUM32 urids[] = {1, 0xA};
    // Response type 1 and acceptance id 7. The first 2 is the shared length of mask and pattern,
    // the second the number of response ids; both must match the arrays above.
    PDU_EXP_RESP_DATA expected{1, 7, 2, mask, pattern, 2, urids};
    // The fields are time 100, one send cycle, -1 receive cycles (printed signed), temporary
    // ComParams on, four flag bytes and one expected response.
    PDU_COP_CTRL_DATA control{100, 1, -1, 1, {4, tx}, 1, &expected};
    T_PDU_STATUS state = PDU_COPST_FINISHED;
    // One case passes null in place of the timestamp. The exit line then shows all three arguments
    // as pointers with an error note instead of their values, though the other two are valid.
    UNUM32 timestamp = 77, extra = 0;
    T_PDU_ERR_EVT error = PDU_ERR_EVT_RX_TIMEOUT;
    UNUM32 errorExtra = 0x01000004, errorCop = 3;

    // One row of the table. The lambdas capture the locals above by reference, so they must run
    // inside this test. The expected string is the whole group, including spaces and the last
    // newline.
    struct Case {
        const char* name;
        std::function<void(TraceText&)> build;
        std::string expected;
    } cases[] = {
        {"construct", [&](TraceText& t) { calls_.constructIn(t, option, &handle); },
         "--> PDUConstruct  OptionStr=scenario='a'\\r\\nnext  pAPITag=PTR  (time=T)\n"},
        {"construct null", [&](TraceText& t) { calls_.constructIn(t, nullptr, nullptr); },
         "--> PDUConstruct  OptionStr=NULL  pAPITag=PTR  (time=T)\n"},
        {"module connect",
         [&](TraceText& t) {
             calls_.moduleIn(t, "PDUModuleConnect", 1);
             calls_.standardOut(t, "PDUModuleConnect", PDU_STATUS_NOERROR);
         },
         "--> PDUModuleConnect  hMod=0x1\n<-- End of PDUModuleConnect:0x0(PDU_STATUS_NOERROR)\n"},
        {"unknown status", [&](TraceText& t) { calls_.standardOut(t, "PDUConnect", static_cast<T_PDU_ERROR>(2)); },
         "<-- End of PDUConnect:0x2(Undefined Error Code)\n"},
        {"module ids", [&](TraceText& t) { calls_.getModuleIdsOut(t, PDU_STATUS_NOERROR, &moduleList); },
         "<-- End of PDUGetModuleIds:0x0(PDU_STATUS_NOERROR) *pModuleIdList=PTR  NumEntries=1\n"
         "     TypeId=0x1 hMod=0x1 Name=NULL (extra) Status=0x8060(PDU_MODST_READY)\n"},
        {"module ids null list", [&](TraceText& t) { calls_.getModuleIdsOut(t, PDU_STATUS_NOERROR, &noList); },
         "<-- End of PDUGetModuleIds:0x0(PDU_STATUS_NOERROR) *pModuleIdList=NULL\n"},
        {"module ids null argument", [&](TraceText& t) { calls_.getModuleIdsOut(t, PDU_STATUS_NOERROR, nullptr); },
         "<-- End of PDUGetModuleIds:0x0(PDU_STATUS_NOERROR) pModuleIdList=NULL\n"},
        {"module ids error", [&](TraceText& t) { calls_.getModuleIdsOut(t, PDU_ERR_FCT_FAILED, &moduleList); },
         "<-- End of PDUGetModuleIds:0x1(PDU_ERR_FCT_FAILED)\n"},
        {"object id undefined",
         [&](TraceText& t) {
             // The undefined id is printed as the word PDU_ID_UNDEF, whereas the next case prints
             // a real id, 12, as 0xc. The short name is the label of the exit value, so it is
             // passed to both calls.
             calls_.getObjectIdIn(t, PDU_OBJT_PINTYPE, "X", &undef);
             calls_.getObjectIdOut(t, PDU_STATUS_NOERROR, "X", &undef);
         },
         "--> PDUGetObjectId  pduObjectType=0x8025(PDU_OBJT_PINTYPE)  pShortname=X  pPduObjectId=PTR\n"
         "<-- End of PDUGetObjectId:0x0(PDU_STATUS_NOERROR)  X=PDU_ID_UNDEF\n"},
        {"object id", [&](TraceText& t) { calls_.getObjectIdOut(t, PDU_STATUS_NOERROR, "CP_P2Max", &id); },
         "<-- End of PDUGetObjectId:0x0(PDU_STATUS_NOERROR)  CP_P2Max=0xc\n"},
        {"create link by pins",
         [&](TraceText& t) {
             // An undefined resource id together with resource data selects the text that lists
             // bus, protocol and pins. The id itself still appears in the entry line, as
             // 0xfffffffe (-2).
             calls_.createComLogicalLinkIn(t, 1, &resource, PDU_ID_UNDEF, nullptr, &handle, &createFlags);
         },
         "--> PDUCreateComLogicalLink  hMod=0x1  pRscData=PTR  resourceId=0xfffffffe (-2)  pCllTag=PTR  phCLL= PTR  "
         "pCllCreateFlag=PTR\n"
         "     Unknown resource scheme  -   BusTypeId=0x3 (ISO_11898_2_DWCAN)   ProtocolId=0x3 "
         "(ISO_15765_3_on_ISO_15765_2)\n"
         "   Pin0  DLCPinNumber=6   DLCPinTypeId=2000 (HI)\n"
         "   Pin1  DLCPinNumber=14   DLCPinTypeId=2001 (LOW)\n"
         "     pCllCreateFlag=c0 RawMode ChecksumMode\n"},
        {"create link by resource",
         [&](TraceText& t) {
             // The opposite choice: no resource data but a real id, 401 or 0x191, which is looked
             // up and shown with its name and without a pin list.
             calls_.createComLogicalLinkIn(t, 1, nullptr, 401, nullptr, &handle, nullptr);
             calls_.createComLogicalLinkOut(t, PDU_STATUS_NOERROR, &handle);
         },
         "--> PDUCreateComLogicalLink  hMod=0x1  pRscData=PTR  resourceId=0x191 (401)  pCllTag=PTR  phCLL= PTR  "
         "pCllCreateFlag=PTR\n"
         "     Specific resource scheme   resourceId=0x191 (ISO_11898_PINS_06_14)\n"
         "<-- End of PDUCreateComLogicalLink:0x0(PDU_STATUS_NOERROR) *phCLL=0x5\n"},
        {"lock", [&](TraceText& t) { calls_.lockIn(t, "PDULockResource", 1, 5, 3); },
         "--> PDULockResource  hMod=0x1  hCLL=0x5  LockMask=0x3\n"
         "      LockMask= Physical ComParams- Physical Transmit Queue\n"},
        {"start ComPrimitive",
         [&](TraceText& t) {
             calls_.startComPrimitiveIn(t, 1, 5, PDU_COPT_SENDRECV, 3, data, &control, nullptr, &handle);
             calls_.startComPrimitiveOut(t, PDU_STATUS_NOERROR, &handle);
         },
         "--> PDUStartComPrimitive  hMod=0x1  hCLL=0x5  CoPType=0x8004 (PDU_COPT_SENDRECV)  CoPDataSize=0x3 (3)  "
         "pCoPData=PTR  pCopCtrlData=PTR  pCoPTag=PTR  phCoP=PTR\n"
         "==>   DataSize=3   Data=010203\n"
         "      pCopCtrlData Time=100 NumSendCycles=1 NumReceiveCycles=-1 TempParamUpdate=1(Use Temp ComParam)\n"
         "      TxFlag=40000000 SUPPRESS_POS_RESP\n"
         "      NumPossibleExpectedResponses=1\n"
         "    ExpRespData 0 ResponseType=1(Negative Resp) AcceptanceId=0x7\n"
         "      Mask=ff0f\n"
         "      Pattern=6201\n"
         "      NumUniqueRespIds=00000001 0000000a \n"
         "<-- End of PDUStartComPrimitive:0x0(PDU_STATUS_NOERROR) *phCoP=0x5\n"},
        {"status without timestamp",
         [&](TraceText& t) { calls_.getStatusOut(t, PDU_STATUS_NOERROR, &state, nullptr, &extra); },
         "<-- End of PDUGetStatus:0x0(PDU_STATUS_NOERROR)  pStatusCode:PTR  pTimestamp=PTR  pExtraInfo=PTR (ERROR NULL "
         "PARAMETER)\n"},
        {"status", [&](TraceText& t) { calls_.getStatusOut(t, PDU_STATUS_NOERROR, &state, &timestamp, &extra); },
         "<-- End of PDUGetStatus:0x0(PDU_STATUS_NOERROR)  *pStatusCode:0x8012(PDU_COPST_FINISHED) *pTimestamp=77  "
         "*pExtraInfo=0x0 (0)\n"},
        {"last error",
         [&](TraceText& t) {
             // The extra error code 0x01000004 is printed without its leading zero and followed by
             // its name, so the expected text has seven digits.
             calls_.getLastErrorOut(t, PDU_STATUS_NOERROR, &error, &errorCop, &timestamp, &errorExtra);
         },
         "<-- End of PDUGetLastError:0x0(PDU_STATUS_NOERROR)  *pErrorCode:0x103(PDU_ERR_EVT_RX_TIMEOUT) *phCoP=0x3  "
         "*pTimestamp=77  *pExtraInfo=0x1000004 (PDU_XTRA_ERR_CAN_BUS_OFF)\n"},
        {"timestamp null", [&](TraceText& t) { calls_.getTimestampOut(t, PDU_STATUS_NOERROR, nullptr); },
         "<-- End of PDUGetTimestamp:0x0(PDU_STATUS_NOERROR)   pTimestamp=NULL\n"},
        {"destroy null", [&](TraceText& t) { calls_.destroyItemIn(t, nullptr); }, "--> PDUDestroyItem  pItem=NULL\n"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name tells
    // which one failed.
    for (const Case& c : cases) EXPECT_EQ(text(c.build), c.expected) << c.name;
}

// Passes one ComParam per data type through the exit text of PDUGetComParam. The type alone tells
// how the untyped data pointer is read, so type and pointed-to variable must agree in each row.
TEST_F(CallTraceTexts, ComParamsOfEveryDataType) {
    // 200 has the top bit of a byte set and must come out as 0xc8 (200); read as signed it would
    // show -56.
    UNUM8 u8 = 200;
    SNUM8 s8 = -1;
    UNUM16 u16 = 0x1234;
    // Signed values are widened to 32 bits before the hex form is made, so -2 in 16 bits gives
    // 0xfffffffe, not 0xfffe.
    SNUM16 s16 = -2;
    // Checks that the decimal part is unsigned for this type: 2147483648, not a negative number.
    UNUM32 u32 = 0x80000000u;
    SNUM32 s32 = -3;
    UNUM8 bytes[] = {0xA, 0xB, 0xC};
    // The first number is the capacity and the second the used length. The text reports length=3
    // and prints three bytes, not twelve.
    PDU_PARAM_BYTEFIELD_DATA byteField{12, 3, bytes};
    PDU_PARAM_STRUCT_ACCESS_TIMING access{1, 2, 3, 4, 5, 6};
    // One entry of the access timing kind. The 1 is the length in the text; the capacity of 4 must
    // not make the trace read past the single record.
    PDU_PARAM_STRUCTFIELD_DATA structField{PDU_CPST_ACCESS_TIMING, 4, 1, &access};
    UNUM32 longs[] = {1, 0xFFFFFFFF};
    PDU_PARAM_LONGFIELD_DATA longField{4, 2, longs};
    struct Case {
        T_PDU_PT type;
        void* data;
        std::string value;
    } cases[] = {
        {PDU_PT_UNUM8, &u8, "     pComParamData=PTR  value=0xc8 (200)\n"},
        {PDU_PT_SNUM8, &s8, "     pComParamData=PTR  value=0xffffffff (-1)\n"},
        {PDU_PT_UNUM16, &u16, "     pComParamData=PTR  value=0x1234 (4660)\n"},
        {PDU_PT_SNUM16, &s16, "     pComParamData=PTR  value=0xfffffffe (-2)\n"},
        {PDU_PT_UNUM32, &u32, "     pComParamData=PTR  value=0x80000000 (2147483648)\n"},
        {PDU_PT_SNUM32, &s32, "     pComParamData=PTR  value=0xfffffffd (-3)\n"},
        {PDU_PT_BYTEFIELD, &byteField, "    pComParamData=PTR  length=3  value=0A 0B 0C \n"},
        {PDU_PT_STRUCTFIELD, &structField,
         "    pComParamData=PTR  length=1  value=P2Min=           1 P2Max=           2 P3Min=           3 P3Max=    "
         "       4 P4Min=           5 TimingSet=           6  \n"},
        {PDU_PT_LONGFIELD, &longField, "    pComParamData=PTR  length=2  value=00000001 ffffffff \n"},
    };
    for (const Case& c : cases) {
        PDU_PARAM_ITEM item{PDU_IT_PARAM, 12, c.type, PDU_PC_TIMING, c.data};
        PDU_PARAM_ITEM* pointer = &item;
        const std::string out = text([&](TraceText& t) { calls_.getComParamOut(t, PDU_STATUS_NOERROR, &pointer); });
        EXPECT_NE(out.find("ComParamClass=0x1(PDU_PC_TIMING)\n"), std::string::npos) << out;
        // The value text starts after the newline that ends the ComParamClass line. If that line
        // were absent, npos + 1 would wrap to 0 and the whole text would be compared, so the row
        // fails without an exception.
        EXPECT_EQ(out.substr(out.find("\n", out.find("ComParamClass")) + 1), c.value) << c.type;
    }
    // The entry text of PDUSetComParam has its own layout: id, data type and pointer share one
    // line and the value follows alone on the next.
    PDU_PARAM_ITEM setItem{PDU_IT_PARAM, 12, PDU_PT_SNUM16, PDU_PC_TIMING, &s16};
    EXPECT_EQ(text([&](TraceText& t) { calls_.setComParamIn(t, 1, 5, &setItem); }),
              "--> PDUSetComParam  hMod=0x1  hCLL=0x5  pParamItem=PTR\n"
              "    ComParamId=0xc (CP_P2Max)  ComParamDataType=0x104  pComParamData=PTR\n"
              "     value=0xfffffffe (-2)\n");
}

// Covers the records whose body depends on an item type: events, then the inputs and one output of
// PDUIoCtl, and finally the version data.
TEST_F(CallTraceTexts, EventItemsIoControlsAndTheVersion) {
    T_PDU_STATUS state = PDU_CLLST_ONLINE;
    PDU_INFO_DATA info{PDU_INFO_MODULE_LIST_CHG, 2};
    PDU_ERROR_DATA error{PDU_ERR_EVT_LOST_COMM_TO_VCI, 0x03000000};
    // The top bit of the first byte gives REMOTE_FRAME and the 0x08 bit of the last byte
    // TX_INDICATION, so both ends of the four-byte field are tested.
    UNUM8 rxFlags[] = {0x80, 0, 0, 0x08};
    UNUM8 bytes[] = {0x62, 0xF1};
    // Response id 7, acceptance id 1 and two data bytes. The empty flag data, zero times and null
    // pointer between them add no lines to the expected body.
    PDU_RESULT_DATA result{{4, rxFlags}, 7, 1, {0, nullptr}, 0, 0, nullptr, 2, bytes};
    struct EventCase {
        T_PDU_IT type;
        void* data;
        std::string body;
    } events[] = {
        {PDU_IT_STATUS, &state, "    Status:0x8051(PDU_CLLST_ONLINE)\n"},
        {PDU_IT_INFO, &info, "    Info: InfoCode=0x8070(PDU_INFO_MODULE_LIST_CHG)  ExtraInfoData=0x2\n"},
        {PDU_IT_ERROR, &error,
         "    Error: ErrorCodeId=0x106(PDU_ERR_EVT_LOST_COMM_TO_VCI)  ExtraErrorInfoId=0x3000000 "
         "(PDU_XTRA_ERR_UNEXP_RESPONSE)\n"},
        {PDU_IT_RESULT, &result,
         "    Result: UniqueRespIdentifier=0x7  AcceptanceId=0x1\n"
         "<==     DataSize=2 Data=62f1\n"
         "      RxFlag=80000008 REMOTE_FRAME TX_INDICATION\n"},
    };
    for (const EventCase& c : events) {
        PDU_EVENT_ITEM item{c.type, 3, nullptr, 99, c.data};
        PDU_EVENT_ITEM* pointer = &item;
        const std::string out = text([&](TraceText& t) { calls_.getEventItemOut(t, PDU_STATUS_NOERROR, &pointer); });
        const std::string head = "<-- End of PDUGetEventItem:0x0(PDU_STATUS_NOERROR) *pEventItem=PTR\n";
        // rfind with position 0 tests for a prefix. It is an ASSERT because the offsets below are
        // counted from the end of head.
        ASSERT_EQ(out.rfind(head, 0), 0u) << out;
        // Skips the second line, which holds the item's common fields; what follows is the part
        // that differs by type.
        const std::size_t body = out.find('\n', head.size()) + 1;
        EXPECT_EQ(out.substr(head.size(), body - head.size()).find("hCop=0x3  pCoPTag=PTR  Timestamp=99\n") !=
                      std::string::npos,
                  true)
            << out;
        EXPECT_EQ(out.substr(body), c.body) << c.type;
    }
    // With an error status the text stops after the status name, and the null item is not
    // mentioned.
    PDU_EVENT_ITEM* none = nullptr;
    EXPECT_EQ(text([&](TraceText& t) { calls_.getEventItemOut(t, PDU_ERR_EVENT_QUEUE_EMPTY, &none); }),
              "<-- End of PDUGetEventItem:0x71(PDU_ERR_EVENT_QUEUE_EMPTY)\n");

    UNUM32 value = 12000;
    // The voltage comes first in the record and the pin second, while the text prints the pin
    // first; different values show up a swap.
    PDU_IO_PROG_VOLTAGE_DATA voltage{5000, 12};
    UNUM8 array[] = {0xDE, 0xAD};
    PDU_IO_BYTEARRAY_DATA byteArray{2, array};
    // Filter 0 compares 2 bytes, so the third mask and pattern bytes are left out: 0102 and 0405.
    // Filter 1 claims 13 bytes, more than the 12 printed, which checks that the size is capped
    // before the arrays are read.
    PDU_IO_FILTER_DATA filters[2] = {{PDU_FLT_PASS, 1, 2, {1, 2, 3}, {4, 5, 6}}, {PDU_FLT_BLOCK, 2, 13, {0}, {0}}};
    PDU_IO_FILTER_LIST filterList{2, filters};
    PDU_IO_EVENT_QUEUE_PROPERTY_DATA queue{100, PDU_QUE_CIRCULAR};
    UNUM8 ip4[] = {192, 168, 0, 10};
    UNUM8 ip6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The third entry has IP version 5, which is neither 4 nor 6. It still counts in
    // NumDestinationAddresses=3 but gets no address line.
    PDU_IP_ADDR_INFO addresses[] = {{4, ip4}, {6, ip6}, {5, ip4}};
    // 22 characters long, while the expected text ends after 20, so this checks the cut of an
    // overlong preselection value.
    char vin[] = "WVWZZZ1JZXW000001XXXXX";
    PDU_IO_VEHICLE_ID_REQUEST vehicle{1, vin, 0, 500, 3, addresses};
    PDU_IO_ETH_SWITCH_STATE eth{1, 8};
    PDU_IO_ENTITY_ADDRESS_DATA entity{0x0E80, 2000};
    struct IoCase {
        T_PDU_IT type;
        void* data;
        std::string body;
    } inputs[] = {
        {PDU_IT_IO_UNUM32, &value, "     value=0x2ee0 (12000)\n"},
        {PDU_IT_IO_PROG_VOLTAGE, &voltage, "     PinOnDLC=12 ProgVoltage_mv=5000\n"},
        {PDU_IT_IO_BYTEARRAY, &byteArray, "     BYTEARRAY DataSize=0x2 (2)  data=DEAD\n"},
        {PDU_IT_IO_FILTER, &filterList,
         "     NumFilterEntries=2\n"
         "     Filter 0 FilterType:0x1(PDU_FLT_PASS) FilterNumber:0x1(1) FilterCompareSize:2\n"
         "          Mask=0102\n          Pattern=0405\n"
         "     Filter 1 FilterType:0x2(PDU_FLT_BLOCK) FilterNumber:0x2(2) FilterCompareSize:13\n"
         "          Mask=000000000000000000000000\n          Pattern=000000000000000000000000\n"},
        {PDU_IT_IO_EVENT_QUEUE_PROPERTY, &queue, "     QueueSize=100  QueueMode=0x2 (PDU_QUE_CIRCULAR)\n"},
        {PDU_IT_IO_VEHICLE_ID_REQUEST, &vehicle,
         "     PreselectionMode=1 (VIN)  PreselectionValue=WVWZZZ1JZXW000001XXX  CombinationMode=0 (no combination)  "
         "VehicleDiscoveryTime=500  NumDestinationAddresses=3\n"
         "     IP4=192:168:0:10\n"
         "     IP6=fe80:0000:0000:0000:0000:0000:0000:0001\n"},
        {PDU_IT_IO_ETH_SWITCH_STATE, &eth, "     EthernetActPinNumber=8  EthernetSenseState=1\n"},
        {PDU_IT_IO_ENTITY_ADDRESS, &entity, "     LogicalAddress=0xe80  DoIPCtrlTimeout=2000\n"},
    };
    // The command stays 6 for all rows, even where the item does not belong to it: the body
    // follows the item's type, not the command.
    for (const IoCase& c : inputs) {
        PDU_DATA_ITEM item{c.type, c.data};
        const std::string out = text([&](TraceText& t) { calls_.ioCtlIn(t, 1, PDU_HANDLE_UNDEF, 6, &item, nullptr); });
        const std::string head =
            "--> PDUIoCtl  hMod=0x1  hCLL=0xffffffff  IoCtlCommandId=0x6 (PDU_IOCTL_READ_VBATT)  pInputData=PTR  "
            "pOutputData=PTR\n";
        ASSERT_EQ(out.rfind(head, 0), 0u) << out;
        const std::size_t body = out.find('\n', head.size()) + 1;
        EXPECT_EQ(out.substr(body), c.body) << c.type;
    }
    PDU_IO_ENTITY_STATUS_DATA status{0, 4, 1, 4096};
    PDU_DATA_ITEM output{PDU_IT_IO_ENTITY_STATUS, &status};
    PDU_DATA_ITEM* outputPointer = &output;
    // On exit the command is passed again, 20 or 0x14, for its name, and the output item is
    // reached through a pointer to a pointer. Its type gets a line of its own before the body.
    EXPECT_EQ(text([&](TraceText& t) { calls_.ioCtlOut(t, PDU_STATUS_NOERROR, 20, &outputPointer); }),
              "<-- End of PDUIoCtl:0x0(PDU_STATUS_NOERROR)  IoCtlCommandId=0x14 (PDU_IOCTL_GET_ENTITY_STATUS)  "
              "*pOutputData=PTR\n"
              "     ItemType=0x1803 (PDU_IT_IO_ENTITY_STATUS)\n"
              "     EntityType=0 (gateway)  TcpClientsMax=4  TcpClients=1  MaxDataSize=4096\n");

    // Value-initialised, so fields not set below are zero: empty names, versions 00.00.00 and
    // dates 1970/00/00.
    PDU_VERSION_DATA version{};
    // Versions print the three upper bytes, here 03.02.01; the lowest byte is dropped.
    version.MVCI_Part1StandardVersion = 0x03020100;
    // The top byte is years since 1970: 0x37 is 55, giving 2025. Then come month 0x0C and day
    // 0x0E, and the lowest byte is not shown.
    version.HwDate = 0x370C0E00;  // 2025/12/14
    // The line feed must come out as a visible \n, so that a hardware name cannot break the
    // one-field-per-line layout.
    std::snprintf(version.HwName, sizeof version.HwName, "Line\nbreak");
    EXPECT_EQ(text([&](TraceText& t) { calls_.getVersionOut(t, PDU_STATUS_NOERROR, &version); }),
              "<-- End of PDUGetVersion:0x0(PDU_STATUS_NOERROR)\n"
              "MVCI_Part1StandardVersion:03.02.01\nMVCI_Part2StandardVersion:00.00.00\n"
              "HwSerialNumber:0x0(0)\nHwName:Line\\nbreak\nHwVersion:00.00.00\nHwDate:2025/12/14\n"
              "HwInterface:0x0(0)\nFwName:\nFwVersion:00.00.00\nFwDate:1970/00/00\nVendorName:\nPDUApiSwName:\n"
              "PDUApiSwVersion:00.00.00\nPDUApiSwDate:1970/00/00\n");
    // A null pointer with a good status gives a note in place of the fields.
    EXPECT_EQ(text([&](TraceText& t) { calls_.getVersionOut(t, PDU_STATUS_NOERROR, nullptr); }),
              "<-- End of PDUGetVersion:0x0(PDU_STATUS_NOERROR)\n    pVersionData=NULL\n");
}
