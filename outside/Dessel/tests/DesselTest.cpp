// The ODX reader and the diagnostic services of a document executed on a module of the
// simulated D-PDU API.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "outside/Dessel/CDiagCom.h"
#include "outside/Dessel/DesselVersion.h"
#include "outside/Dessel/OdxCoding.h"
#include "outside/Quorra/CManagement.h"
#include "outside/Quorra/tests/SilentListener.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "platform/text/Hex.h"
#include "platform/xml/XmlError.h"
#include "testsupport/TestEnv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seventeen characters, used twice: as hex in the simulated response and as the expected text
// after decoding.
const std::string Vin = "WVWZZZ1JZXW000001";

std::string engineOdx() { return vormtest::readFile(std::filesystem::path(DESSEL_TEST_DATA) / "engine.odx"); }

// The stream lives only for this call, so the document must be read completely before it returns.
// Without a management argument the weak pointer is empty from the start.
std::shared_ptr<OTX::CDiagCom> diagCom(const std::string& odx,
                                       std::weak_ptr<ComInterface::CManagement> management = {}) {
    std::istringstream in(odx);
    return OTX::CreateDesselObject(in, std::move(management));
}

using vormtest::failureOf;

// Writes a scenario and a root file for the simulated D-PDU API and creates the management object
// from them. Nothing is selected yet; a test that needs a module calls selectModule first.
class Dessel : public ::testing::Test {
protected:
    void SetUp() override {
        // Pairs of request and response in hex. 2E01021234 is what WriteCoding sends with its
        // default Coding, 0x1234. The same service with BEEF gets 6E0103, whose last byte does not
        // match the 0102 that was written. 7F2231 is a UDS negative response: 7F, the refused
        // service 22 and a reason code. A request without a line here gets no response.
        simpdutest::writeScenario(scenario_,
                                  "module 1 1 AVAIL Engine\n"
                                  "response 22F190 62F190" +
                                      ::vorm::text::hexText(Bytes(Vin.begin(), Vin.end())) +
                                      "\n"
                                      "response 220202 620202FEFF0A0B\n"
                                      "response 2E01021234 6E0102\n"
                                      "response 2E0102BEEF 6E0103\n"
                                      "response 220303 7F2231\n"
                                      "response 1001 5001\n");
        // SIM is the name under which SelectSupplier later finds the simulator library.
        simpdutest::writeRootFile(root_, {{"SIM", "", "Vorm", SIMPDU_LIBRARY}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
        // Created last, when both files exist and PDU_ROOT_FILE points to the root file.
        management_ = ComInterface::CreateManagementObject(std::make_shared<quorratest::SilentListener>(), "");
    }
    // The variable belongs to the whole process, so it is removed to keep this test's path from
    // reaching later tests.
    void TearDown() override { ::unsetenv("PDU_ROOT_FILE"); }
    // The supplier comes first, since the module is one of its modules. The path of the scenario
    // is passed to the simulator in the option string.
    void selectModule() {
        management_->SelectSupplier("SIM", "scenario='" + scenario_.string() + "'");
        management_->SelectModule("Engine");
    }

    // Must stay declared before scenario_ and root_, whose initialisers build their paths from it.
    vormtest::TempDir temp_;
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    // The fixture owns the management object; the documents get a weak pointer, so resetting this
    // one takes it away from them.
    std::shared_ptr<ComInterface::CManagement> management_;
};

// ReadTable is listed although it cannot be executed, and ReadTemperature appears once although
// two variants define it.
TEST_F(Dessel, ServiceNamesInDocumentOrder) {
    EXPECT_EQ(diagCom(engineOdx())->ServiceNames(),
              (std::vector<std::string>{"ReadVIN", "ReadTemperature", "WriteCoding", "ReadLocked", "ReadTable",
                                        "DefaultSession"}));
    // The leading :: is needed because Dessel alone would also name the fixture class.
    EXPECT_EQ(::Dessel::GetComponentName(), "Dessel");
}

// Goes through the ways to have no module: no management object, one with nothing selected, one
// with just a supplier, and one that has ended. The failure has the same text in all of them.
TEST_F(Dessel, EveryExecutionWithoutASelectedModuleFailsClearly) {
    const auto noManagement = diagCom(engineOdx());
    EXPECT_EQ(failureOf([&] { noManagement->ExecuteService("ReadVIN", COtxMap()); }), "No module selected");
    EXPECT_EQ(failureOf([&] { noManagement->SendRaw({0x10, 0x01}); }), "No module selected");
    const auto noModule = diagCom(engineOdx(), management_);
    EXPECT_EQ(failureOf([&] { noModule->ExecuteService("ReadVIN", COtxMap()); }), "No module selected");
    // A supplier alone is not enough; noModule sees the changed selection through its weak pointer
    // and still has no module.
    management_->SelectSupplier("SIM", "scenario='" + scenario_.string() + "'");
    EXPECT_EQ(failureOf([&] { noModule->ExecuteService("ReadVIN", COtxMap()); }), "No module selected");
    // Created while the management object is alive, so the failure below comes from the weak
    // pointer expiring later.
    const auto gone = diagCom(engineOdx(), management_);
    management_.reset();  // the management object ended under the document
    EXPECT_EQ(failureOf([&] { gone->SendRaw({0x10, 0x01}); }), "No module selected");
}

TEST_F(Dessel, ServicesOnTheSelectedModule) {
    selectModule();
    const auto com = diagCom(engineOdx(), management_);

    // The result is a map with the service name, the request as sent, the raw response and the
    // decoded parameters.
    const COtxValue vin = com->ExecuteService("ReadVIN", COtxMap());
    EXPECT_EQ(OTX::GetParameter(vin, "service", OTX::StringType).String(), "ReadVIN");
    EXPECT_EQ(OTX::GetParameter(vin, "request", OTX::ByteFieldType).ByteField(), (Bytes{0x22, 0xF1, 0x90}));
    const COtxValue parameters = OTX::GetParameter(vin, "parameters", OTX::MapType);
    EXPECT_EQ(OTX::GetParameter(parameters, "VIN", OTX::StringType).String(), Vin);
    // A positive UDS response repeats the service id plus 0x40: 0x22 + 0x40 = 0x62.
    EXPECT_EQ(OTX::GetParameter(parameters, "SID", OTX::IntegerType).Int(), 0x62);
    EXPECT_EQ(OTX::GetParameter(parameters, "DID", OTX::ByteFieldType).ByteField(), (Bytes{0xF1, 0x90}));

    // The ECU variant's service replaces the base variant's of the same name; a reserved
    // parameter is skipped, a little-endian signed value and the rest of the message decoded.
    const COtxValue temperature =
        OTX::GetParameter(com->ExecuteService("ReadTemperature", COtxMap()), "parameters", OTX::MapType);
    // The response 62 02 02 FE FF 0A 0B holds FE FF at this parameter. Low byte first that is
    // 0xFFFE, which is -2 as a signed 16-bit number; the 0A 0B left over become Extra.
    EXPECT_EQ(OTX::GetParameter(temperature, "Temperature", OTX::IntegerType).Int(), -2);
    EXPECT_EQ(OTX::GetParameter(temperature, "Extra", OTX::ByteFieldType).ByteField(), (Bytes{0x0A, 0x0B}));
    EXPECT_FALSE(temperature.Map().count(COtxString("DID")));

    // A request value from its default, and from the parameters.
    EXPECT_EQ(
        OTX::GetParameter(com->ExecuteService("WriteCoding", COtxMap()), "response", OTX::ByteFieldType).ByteField(),
        (Bytes{0x6E, 0x01, 0x02}));
    // Its response is 50 01, and no parameter of it is reported: the map is still present in the
    // result, but empty.
    const COtxValue session = com->ExecuteService("DefaultSession", COtxMap());
    EXPECT_EQ(OTX::GetParameter(session, "response", OTX::ByteFieldType).ByteField(), (Bytes{0x50, 0x01}));
    EXPECT_TRUE(OTX::GetParameter(session, "parameters", OTX::MapType).Map().empty());
    // SendRaw needs no service of the document and returns the bare response bytes instead of a
    // result map.
    EXPECT_EQ(com->SendRaw({0x10, 0x01}), (Bytes{0x50, 0x01}));
}

// The texts are compared in full, because they are what tells a user which service, message and
// parameter failed.
TEST_F(Dessel, FailuresNameTheServiceAndTheReason) {
    selectModule();
    const auto com = diagCom(engineOdx(), management_);
    // Builds the parameter map with Coding as its one entry, so that the cases differ in the value
    // alone.
    auto coding = [](COtxValue value) { return COtxMap({{COtxString("Coding"), value}}); };
    // 0xBEEF fits 16 bits, so it is sent and the response is what fails. 70000 is above 65535 and
    // a String is no number, so neither can be encoded into the request. ReadTable fails for a
    // construct in its request that was noted when the document was read.
    const struct {
        std::string service;
        COtxValue parameters;
        std::string failure;
    } cases[] = {
        {"ReadNothing", COtxMap(), "Unknown diagnostic service: ReadNothing"},
        {"ReadLocked", COtxMap(), "Negative response 7F2231 to diagnostic service ReadLocked"},
        {"WriteCoding", coding(COtxInt(0xBEEF)),
         "Response 6E0103 is no positive response of diagnostic service WriteCoding"},
        {"WriteCoding", coding(COtxInt(70000)),
         "Diagnostic service WriteCoding, request parameter Coding: 70000 does not fit 16 bits unsigned"},
        {"WriteCoding", coding(COtxString("x")),
         "Diagnostic service WriteCoding, request parameter Coding: an Integer is needed"},
        {"ReadTable", COtxMap(),
         "Diagnostic service ReadTable cannot be executed: service ReadTable: message RQ_ReadTable, parameter Key: "
         "type TABLE-KEY is not supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { com->ExecuteService(c.service, c.parameters); }), c.failure) << c.service;
    // Searches for a part of the text, so whatever stands around it may change. The scenario has
    // no line for 229999.
    EXPECT_NE(failureOf([&] {
                  com->SendRaw({0x22, 0x99, 0x99});
              }).find("No response to request 229999 to module Engine"),
              std::string::npos);
}

// Separates documents that are refused as a whole, while diagCom reads them, from a document that
// is read although one of its services is unusable.
TEST_F(Dessel, DocumentsThatCannotBeRead) {
    // Neither element is closed, so the XML itself does not parse. The next document does parse
    // but lacks the container, and fails with a different exception.
    EXPECT_THROW(diagCom("<ODX><DIAG-LAYER-CONTAINER>"), vorm::xml::XmlError);
    EXPECT_EQ(failureOf([] { diagCom("<ODX MODEL-VERSION=\"2.2.0\"><FLASH/></ODX>"); }),
              "Not an ODX diagnostic document: no DIAG-LAYER-CONTAINER");
    // No file is read for an external entity.
    EXPECT_THROW(diagCom("<!DOCTYPE ODX [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><ODX>&x;</ODX>"),
                 vorm::xml::XmlError);
    // A reference to an unknown ID marks only its service.
    const auto com = diagCom(
        "<ODX><DIAG-LAYER-CONTAINER><BASE-VARIANTS><BASE-VARIANT><DIAG-COMMS>"
        "<DIAG-SERVICE><SHORT-NAME>Lost</SHORT-NAME><REQUEST-REF ID-REF=\"nowhere\"/></DIAG-SERVICE>"
        "</DIAG-COMMS></BASE-VARIANT></BASE-VARIANTS></DIAG-LAYER-CONTAINER></ODX>");
    // The service stays in the list, and its fault shows when it is executed. No management object
    // is given here, yet the failure is not the missing module: the fault of the service is
    // checked first.
    EXPECT_EQ(com->ServiceNames(), std::vector<std::string>{"Lost"});
    EXPECT_EQ(failureOf([&] { com->ExecuteService("Lost", COtxMap()); }),
              "Diagnostic service Lost cannot be executed: service Lost: REQUEST-REF to unknown ID nowhere");
}

// A document of the one service "Probe": its request is the service id 0x22 followed by
// requestParams, its positive response responseParams. Data object props: DOP_U8 (one byte
// unsigned), DOP_UREST and DOP_SREST (numbers up to the end of the message).
std::string probeOdx(const std::string& requestParams, const std::string& responseParams) {
    // The value is written in decimal: 34 is 0x22. It fills byte 0 of the request, so parameters
    // passed in by a test start at byte 1.
    const std::string sid =
        "<PARAM xsi:type=\"CODED-CONST\"><SHORT-NAME>SID</SHORT-NAME><BYTE-POSITION>0</BYTE-POSITION>"
        "<CODED-VALUE>34</CODED-VALUE><DIAG-CODED-TYPE BASE-DATA-TYPE=\"A_UINT32\" "
        "xsi:type=\"STANDARD-LENGTH-TYPE\"><BIT-LENGTH>8</BIT-LENGTH></DIAG-CODED-TYPE></PARAM>";
    // The argument coded continues an open start tag. It must hold the remaining attributes, the
    // closing > and any child elements, as the call for DOP_U8 does.
    auto dop = [](const std::string& id, const std::string& base, const std::string& coded) {
        return "<DATA-OBJECT-PROP ID=\"" + id + "\"><SHORT-NAME>" + id +
               "</SHORT-NAME><DIAG-CODED-TYPE BASE-DATA-TYPE=\"" + base + "\" " + coded +
               "</DIAG-CODED-TYPE></DATA-OBJECT-PROP>";
    };
    // Ends with the > that closes the start tag in dop; this type has no child elements.
    const std::string toEnd = "xsi:type=\"MIN-MAX-LENGTH-TYPE\" TERMINATION=\"END-OF-PDU\">";
    // The IDs RQ and PR tie the service to its two messages, and the xsi prefix must be declared
    // for the xsi:type attributes. The response gets no SID of its own, so an empty responseParams
    // leaves it without parameters.
    return "<ODX xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><DIAG-LAYER-CONTAINER><BASE-VARIANTS>"
           "<BASE-VARIANT><DIAG-DATA-DICTIONARY-SPEC><DATA-OBJECT-PROPS>" +
           dop("DOP_U8", "A_UINT32", "xsi:type=\"STANDARD-LENGTH-TYPE\"><BIT-LENGTH>8</BIT-LENGTH>") +
           dop("DOP_UREST", "A_UINT32", toEnd) + dop("DOP_SREST", "A_INT32", toEnd) +
           "</DATA-OBJECT-PROPS></DIAG-DATA-DICTIONARY-SPEC><DIAG-COMMS><DIAG-SERVICE><SHORT-NAME>Probe</SHORT-NAME>"
           "<REQUEST-REF ID-REF=\"RQ\"/><POS-RESPONSE-REFS><POS-RESPONSE-REF ID-REF=\"PR\"/></POS-RESPONSE-REFS>"
           "</DIAG-SERVICE></DIAG-COMMS><REQUESTS><REQUEST ID=\"RQ\"><SHORT-NAME>RQ_Probe</SHORT-NAME><PARAMS>" +
           sid + requestParams +
           "</PARAMS></REQUEST></REQUESTS><POS-RESPONSES><POS-RESPONSE "
           "ID=\"PR\"><SHORT-NAME>PR_Probe</SHORT-NAME><PARAMS>" +
           responseParams +
           "</PARAMS></POS-RESPONSE></POS-RESPONSES></BASE-VARIANT></BASE-VARIANTS>"
           "</DIAG-LAYER-CONTAINER></ODX>";
}

// The position is text, so a test can pass digits that no integer type holds. The name P is what
// the expected failures quote.
std::string valueParam(const std::string& position, const std::string& dop) {
    return "<PARAM xsi:type=\"VALUE\"><SHORT-NAME>P</SHORT-NAME><BYTE-POSITION>" + position +
           "</BYTE-POSITION><DOP-REF ID-REF=\"" + dop + "\"/></PARAM>";
}

// Describes bytes copied from the request: length bytes from requestPosition on, expected at byte
// 1 of the response.
std::string matchingParam(const std::string& requestPosition, const std::string& length) {
    return "<PARAM xsi:type=\"MATCHING-REQUEST-PARAM\"><SHORT-NAME>P</SHORT-NAME><BYTE-POSITION>1</BYTE-POSITION>"
           "<REQUEST-BYTE-POS>" +
           requestPosition + "</REQUEST-BYTE-POS><BYTE-LENGTH>" + length + "</BYTE-LENGTH></PARAM>";
}

// Two checks are told apart. A number that is too large is refused by itself; numbers that pass
// may still add up to an end beyond 1048576. Position 1048575 with length 2 ends at 1048577, and
// one byte at position 1048576 ends there too.
TEST(DesselDocument, PositionsAndLengthsBeyondAnyMessageMarkTheService) {
    // With a 64-bit size_t this is 18446744073709551615, the largest value that still converts;
    // the 23 nines below do not.
    const std::string max = std::to_string(SIZE_MAX);
    // 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits. SIZE_MAX - 7 is a
    // multiple of 8, so that BIT-LENGTH is a whole number of bytes and its size is the reason for
    // the refusal.
    const struct {
        std::string request;
        std::string response;
        std::string message;
        std::string failure;
    } cases[] = {
        {"", valueParam(max, "DOP_U8"), "PR_Probe", "BYTE-POSITION " + max + " is too large"},
        {"", valueParam("99999999999999999999999", "DOP_U8"), "PR_Probe",
         "BYTE-POSITION 99999999999999999999999 is too large"},
        {valueParam("4294967296", "DOP_U8"), "", "RQ_Probe", "BYTE-POSITION 4294967296 is too large"},
        {valueParam("1048576", "DOP_U8"), "", "RQ_Probe", "the parameter ends beyond byte 1048576"},
        // REQUEST-BYTE-POS + BYTE-LENGTH would wrap around to 0.
        {"", matchingParam(std::to_string(SIZE_MAX - 1), "2"), "PR_Probe",
         "REQUEST-BYTE-POS " + std::to_string(SIZE_MAX - 1) + " is too large"},
        {"", matchingParam("1", max), "PR_Probe", "BYTE-LENGTH " + max + " is too large"},
        {"", matchingParam("1048575", "2"), "PR_Probe", "the parameter ends beyond byte 1048576"},
        {"<PARAM xsi:type=\"RESERVED\"><SHORT-NAME>P</SHORT-NAME><BYTE-POSITION>1</BYTE-POSITION><BIT-LENGTH>" +
             std::to_string(SIZE_MAX - 7) + "</BIT-LENGTH></PARAM>",
         "", "RQ_Probe", "BIT-LENGTH " + std::to_string(SIZE_MAX - 7) + " is too large"},
    };
    // Reading succeeds for all of these documents; the failure comes with the execution and names
    // the message that holds the bad parameter, request or response.
    for (const auto& c : cases) {
        const auto com = diagCom(probeOdx(c.request, c.response));
        EXPECT_EQ(failureOf([&] { com->ExecuteService("Probe", COtxMap()); }),
                  "Diagnostic service Probe cannot be executed: service Probe: message " + c.message +
                      ", parameter P: " + c.failure);
    }
}

// A number without a fixed length would take its width from the message received. The service is
// marked for that, whether the number is signed or not.
TEST(DesselDocument, NumbersUpToTheEndOfTheMessageAreNotSupported) {
    for (const std::string dop : {"DOP_UREST", "DOP_SREST"}) {
        const auto com = diagCom(probeOdx("", valueParam("1", dop)));
        EXPECT_EQ(failureOf([&] { com->ExecuteService("Probe", COtxMap()); }),
                  "Diagnostic service Probe cannot be executed: service Probe: message PR_Probe, parameter P: "
                  "MIN-MAX-LENGTH-TYPE of a number is not supported")
            << dop;
    }
}

// Checks the bounds of slice and place directly, with sums of position and length that overflow
// size_t.
TEST(DesselCoding, PositionsBeyondTheMessageAreRefused) {
    using ::Dessel::CodedType;
    const Bytes message{0x62, 0xF1, 0x90};
    CodedType two;
    two.base = CodedType::Base::ByteField;
    two.byteLength = 2;
    // Keeps the byteLength of 2, which does not count once toEnd is set: the slice at 3 is empty
    // instead of two bytes short.
    CodedType rest = two;
    rest.toEnd = true;
    EXPECT_EQ(::Dessel::slice(message, 1, two), (Bytes{0xF1, 0x90}));
    // Position 3 is just past the last byte, so the rest is empty and allowed; position 4 is
    // refused.
    EXPECT_EQ(::Dessel::slice(message, 3, rest), Bytes{});
    // 2 + 2 = 4 is one more than the three bytes of the message.
    EXPECT_THROW(::Dessel::slice(message, 2, two), std::runtime_error);
    EXPECT_THROW(::Dessel::slice(message, 4, rest), std::runtime_error);
    EXPECT_THROW(::Dessel::slice(message, SIZE_MAX - 1, two), std::runtime_error);  // the end wraps to 0
    EXPECT_THROW(::Dessel::slice(message, SIZE_MAX, rest), std::runtime_error);
    CodedType huge = two;
    // 1 + SIZE_MAX wraps to 0, so comparing the plain sum with the message size would let this
    // through.
    huge.byteLength = SIZE_MAX;
    EXPECT_THROW(::Dessel::slice(message, 1, huge), std::runtime_error);

    // place extends the message as needed: writing at byte 2 of a one-byte request fills the gap
    // at byte 1 with 0.
    Bytes request{0x22};
    ::Dessel::place(request, 2, {0xF1});
    EXPECT_EQ(request, (Bytes{0x22, 0x00, 0xF1}));
    // The ends would wrap to 1 and to 0. Both calls must fail before the request is touched, which
    // the last check confirms.
    EXPECT_THROW(::Dessel::place(request, SIZE_MAX, {0x01, 0x02}), std::runtime_error);
    EXPECT_THROW(::Dessel::place(request, SIZE_MAX - 1, {0x01, 0x02}), std::runtime_error);
    EXPECT_EQ(request, (Bytes{0x22, 0x00, 0xF1}));
}

// Encodes and decodes the same pairs, so the two functions are held to be inverses of each other.
TEST(DesselCoding, NumbersInBothByteOrders) {
    using ::Dessel::CodedType;
    // -2 in three bytes is FF FF FE and needs its sign extended from bit 23 when decoded. Four
    // bytes FF as unsigned must give 4294967295 and not -1.
    const struct {
        CodedType::Base base;
        std::size_t length;
        bool highLow;
        long long value;
        Bytes bytes;
    } cases[] = {
        {CodedType::Base::Unsigned, 2, true, 0x1234, {0x12, 0x34}},
        {CodedType::Base::Unsigned, 2, false, 0x1234, {0x34, 0x12}},
        {CodedType::Base::Signed, 1, true, -1, {0xFF}},
        {CodedType::Base::Signed, 3, true, -2, {0xFF, 0xFF, 0xFE}},
        {CodedType::Base::Unsigned, 4, true, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        CodedType type;
        type.base = c.base;
        type.byteLength = c.length;
        type.highLowByteOrder = c.highLow;
        EXPECT_EQ(::Dessel::encodeValue(type, COtxInt(c.value)), c.bytes) << c.value;
        EXPECT_EQ(::Dessel::decodeValue(type, c.bytes).Int(), c.value);
    }
    // One signed byte holds -128 to 127, and both limits are tested from outside. Cut to eight
    // bits, 128 would become 0x80 and read back as -128, and -129 would become 0x7F and read back
    // as 127, so encoding has to refuse them.
    CodedType signedByte;
    signedByte.base = CodedType::Base::Signed;
    signedByte.byteLength = 1;
    EXPECT_THROW(::Dessel::encodeValue(signedByte, COtxInt(128)), std::runtime_error);
    EXPECT_THROW(::Dessel::encodeValue(signedByte, COtxInt(-129)), std::runtime_error);
    EXPECT_EQ(::Dessel::encodeValue(signedByte, COtxInt(-128)), Bytes{0x80});
}

}  // namespace
