/*
 * Runs CXML over the fixture's root, module and cable descriptions and over malformed files, and
 * checks the status, the log text and the records filled. ParseRDF works without further
 * preparation, while the tests of module and cable files hold an XmlOwner around their parsing.
 * References between elements end up as pointers into the same description object, so many checks
 * compare addresses and not contents. The number and code helpers are tested on plain strings,
 * with no file involved.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/CXML.h"
#include "lib/tests/DataFixture.h"
#include "platform/fd/UniqueFd.h"

namespace {

using vormtest::DataFixture;
// Holds the XML parser for the test's length.
struct XmlOwner {
    XmlOwner() { CXML::Initialise(); }
    ~XmlOwner() { CXML::Terminate(); }
};

// Widens char by char, which is right for ASCII text only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(DataFixture, RootFileAllEntriesAndSingleEntry) {
    const std::string path = fixtures() + "/pdu_api_root.xml";
    CXML xml("HARLUND_DS_D_PDU_API");
    std::vector<XML_RDF_API> apis;
    std::string cdf, mdf;
    EXPECT_EQ(xml.ParseRDF(("file://" + path).c_str(), &apis, &cdf, &mdf), 0u);
    ASSERT_EQ(apis.size(), 2u);
    EXPECT_EQ(apis[0].shortName, "HARLUND_DS_D_PDU_API");
    EXPECT_EQ(apis[0].supplierName, "Vorm");
    EXPECT_EQ(apis[0].moduleDescriptionFile, "fixture_mdf.xml");
    EXPECT_EQ(apis[0].libraryFile.rfind("file:///", 0), 0u);
    EXPECT_EQ(apis[1].description, "Second entry");
    EXPECT_EQ(mdf.rfind("file:///", 0), 0u);  // the last entry that names a file wins
    EXPECT_EQ(log.text(), "");

    cdf.clear();
    mdf.clear();
    // Without a list to fill, the names come from the entry whose short name was given to the
    // constructor. That is the first entry here, so the result differs from the call above.
    EXPECT_EQ(xml.ParseRDF(path.c_str(), nullptr, &cdf, &mdf), 0u);
    EXPECT_EQ(mdf, "fixture_mdf.xml");
    EXPECT_EQ(cdf, "fixture_cdf.xml");

    // Short names are compared with regard to case. An entry that is not found still gives status
    // 0, so a caller has to look at the empty outputs or the log.
    CXML lower("harlund_ds_d_pdu_api");
    cdf.clear();
    mdf.clear();
    EXPECT_EQ(lower.ParseRDF(path.c_str(), nullptr, &cdf, &mdf), 0u);
    EXPECT_EQ(mdf, "");
    EXPECT_TRUE(
        logged(":CXML::ParseRDF:Required short name not found in RDF :" + path + " - \"harlund_ds_d_pdu_api\"\n"));
    EXPECT_TRUE(logged(":CXML::ParseRDF:Requested CDF but was not found\n"));
    EXPECT_TRUE(logged(":CXML::ParseRDF:Requested MDF but was not found\n"));

    EXPECT_EQ(xml.ParseRDF(nullptr, &apis, nullptr, nullptr), 1u);
    // With no output asked for at all, the call is refused, just as it is without a path.
    EXPECT_EQ(xml.ParseRDF(path.c_str(), nullptr, nullptr, nullptr), 1u);
    const std::string prefixed = file("x.xml", "<MVCI_PDU_API_ROOTX/>");
    EXPECT_EQ(xml.ParseRDF(prefixed.c_str(), &apis, nullptr, nullptr), 1u);
    EXPECT_TRUE(logged(":CXML::ParseRDF:No root tag\n"));
    // The refused calls have added nothing to the list filled at the start.
    EXPECT_EQ(apis.size(), 2u);
}

TEST_F(DataFixture, ModuleDescriptionResolvesReferencesAcrossTheWalks) {
    CXML xml(CData::DefaultShortName);
    XML_MDF mdf;
    const std::string path = fixtures() + "/fixture_mdf.xml";
    // Called before the XmlOwner exists: ParseMDF needs an earlier Initialise and otherwise gives
    // up with status 1.
    EXPECT_EQ(xml.ParseMDF(path.c_str(), &mdf), 1u);
    EXPECT_TRUE(logged(":CXML::ParseMDF:Parser not initialised\n"));
    XmlOwner owner;
    // Raises the log level so that the dump lines checked next are written.
    logData(CLog::DEBUG1);
    ASSERT_EQ(xml.ParseMDF(path.c_str(), &mdf), 0u);
    EXPECT_TRUE(logged(":class XML_MDF_COMPARAM:")) << log.text();
    EXPECT_TRUE(
        logged(":XML_BASE::dumpStructure:Parsed ComParam, EID: CP_P2MAX, ID: 12, Short Name: CP_P2Max, Description: "
               "<NULL>\n"));
    EXPECT_TRUE(logged(
        ":CXML::ParseMDF:Parsed module type: EID:M_VCI, ID: 1, Short Name: MVCI_FIXTURE, Description: Fixture VCI\n"));

    // These counts mirror fixture_mdf.xml, so an element added there has to be counted here too.
    EXPECT_EQ(mdf.ioCtls.size(), 23u);
    EXPECT_EQ(mdf.pinTypes.size(), 4u);
    EXPECT_EQ(mdf.comParams.size(), 13u);
    EXPECT_EQ(mdf.comParams.at("CP_P2MAX")->id, 12u);  // the first of a duplicate EID stays
    EXPECT_EQ(mdf.comParams.at("CP_ACCESS")->dataType, static_cast<uint32_t>(PDU_PT_STRUCTFIELD));
    EXPECT_EQ(mdf.comParams.at("CP_PHYSREQ")->paramClass, static_cast<uint32_t>(PDU_PC_UNIQUE_ID));
    // Values are kept as the text of the file, not as numbers, and one that is absent comes back
    // as null.
    EXPECT_STREQ(mdf.comParams.at("CP_PHYSREQ")->GetDefaultValue(), "0x7E0");
    EXPECT_EQ(mdf.comParams.at("CP_PHYSREQ")->GetMinValue(), nullptr);

    const XML_MDF_PROTOCOL& uds = *mdf.protocols.at("P_UDS");
    ASSERT_EQ(uds.comParamRefs.size(), 12u);  // placed before its ComParams; the missing one left out
    // The reference points at the very object in the comParams map, so it is valid only as long as
    // mdf keeps that object.
    EXPECT_EQ(uds.comParamRefs[0]->comParam, mdf.comParams.at("CP_P2MAX").get());
    EXPECT_STREQ(uds.comParamRefs[0]->GetValue(), "18");
    EXPECT_STREQ(uds.comParamRefs[11]->GetMinValue(), "11");

    const XML_MDF_RESOURCE& can = *mdf.resources.at("R_CAN");
    EXPECT_EQ(can.id, 10u);
    EXPECT_EQ(can.protocol, &uds);
    EXPECT_EQ(can.busType, mdf.busTypes.at("BT_CAN").get());
    ASSERT_EQ(can.pins.size(), 2u);
    EXPECT_EQ(can.pins[1].first, 14u);
    EXPECT_EQ(can.pins[1].second, mdf.pinTypes.at("PT_LO").get());
    const XML_MDF_RESOURCE& bad = *mdf.resources.at("R_BAD");
    EXPECT_EQ(bad.protocol, nullptr);  // names a BUSTYPE
    EXPECT_EQ(bad.busType, nullptr);
    EXPECT_EQ(bad.pins[0].second, nullptr);  // empty IDREF never matches the element without EID
    EXPECT_EQ(mdf.pinTypes.at("")->shortName, "NO_EID");

    const XML_MDF_MODULETYPE& vci = *mdf.moduleTypes.at(1);
    EXPECT_EQ(vci.shortName, "MVCI_FIXTURE");
    ASSERT_EQ(vci.conflictGroups.size(), 3u);
    EXPECT_EQ(vci.conflictGroups[1].description, "all");
    EXPECT_EQ(vci.conflictGroups[1].resources.size(), 3u);
    EXPECT_EQ(vci.ioCtls.size(), 3u);
    EXPECT_EQ(vci.resources.size(), 3u);
    EXPECT_EQ(mdf.errorCodes.at(0x01000004)->shortName, "PDU_XTRA_ERR_CAN_BUS_OFF");

    // Adds to the maps; nothing replaces what is there.
    EXPECT_EQ(xml.ParseMDF(("file://" + path).c_str(), &mdf), 0u);
    // uds was bound before the second parse, so an equal address shows that the first object is
    // still in place. Had it been replaced, pointers held from the first parse would dangle.
    EXPECT_EQ(mdf.protocols.at("P_UDS").get(), &uds);
}

TEST_F(DataFixture, CableDescriptionStoresCablesUnderTheirCableId) {
    XmlOwner owner;
    CXML xml(CData::DefaultShortName);
    XML_CDF cdf;
    logData(CLog::DEBUG1);
    ASSERT_EQ(xml.ParseCDF((fixtures() + "/fixture_cdf.xml").c_str(), &cdf), 0u);
    ASSERT_EQ(cdf.cables.size(), 2u);
    const XML_CDF_CABLE& cable = *cdf.cables.at(7);
    EXPECT_EQ(cable.shortName, "OBD_CABLE");
    // As in the module description, the reference is resolved to the object owned by the dlcTypes
    // map.
    EXPECT_EQ(cable.dlcType, cdf.dlcTypes.at("DLC_J1962").get());
    EXPECT_EQ(cable.mapping, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 6}, {14, 14}}));
    // Each pair is a pin and its resistance to ground: pin 1 with 1000, as the log line below
    // spells out.
    EXPECT_EQ(cable.idPins, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1000}}));
    // A cable without a resolved connector type is stored all the same, so its dlcType must be
    // tested before use.
    EXPECT_EQ(cdf.cables.at(9)->dlcType, nullptr);
    EXPECT_TRUE(logged(":CXML::ParseCDF:Pin: 1 has 1000 resistance to ground\n"));
    EXPECT_TRUE(logged(":CXML::ParseCDF:DLC 14 --> Module 14\n"));
    // A well-formed file of another kind fails on its root element.
    EXPECT_EQ(xml.ParseCDF((fixtures() + "/fixture_mdf.xml").c_str(), &cdf), 1u);
    EXPECT_TRUE(logged(":CXML::ParseCDF:CDF: No root tag\n"));
}

TEST_F(DataFixture, OwnersCountAndOneTerminateNeverStopsAnother) {
    CXML::Initialise();
    CXML::Initialise();
    CXML::Terminate();
    // Two Initialise calls less one Terminate leave one owner, so the parser must still be up.
    EXPECT_TRUE(CXML::Initialised());
    CXML::Terminate();
    // This is the third Terminate for two Initialise calls. The count has to stop at zero; at -1,
    // the next Initialise would only bring it back to 0 and the parser would stay down.
    CXML::Terminate();
    EXPECT_FALSE(CXML::Initialised());
    CXML::Initialise();
    EXPECT_TRUE(CXML::Initialised());
    CXML::Terminate();
}

TEST(DomAccess, NumbersAndCodes) {
    struct Case {
        const char* text;
        uint32_t value;
    } numbers[] = {{"0x1F", 31},
                   {"017", 15},
                   {"12abc", 12},
                   {"abc", 0},
                   {"", 0},
                   {" 42", 42},
                   {"4294967295", 0xFFFFFFFF},
                   {"4294967296", 0xFFFFFFFF},
                   {"0x1FFFFFFFF", 0xFFFFFFFF},
                   {"-1", 0xFFFFFFFF},
                   {"0x10", 16}};
    // The prefix picks the base, so "017" is octal, 1 * 8 + 7 = 15. Reading stops at the first
    // character that does not fit, which makes "12abc" 12 and "abc" 0. Values past 32 bits stay at
    // the maximum: 4294967296 gives 0xFFFFFFFF and does not wrap to 0.
    for (const auto& c : numbers) {
        EXPECT_EQ(XMLToNumber(wide(c.text).c_str()), c.value) << c.text;
    }
    // A missing text gives 0 as well, so the result alone does not tell it from a written zero.
    EXPECT_EQ(XMLToNumber(nullptr), 0u);
    EXPECT_EQ(XMLLookupCode(XMLDataTypeCodes, wide("PDU_PT_UNUM16").c_str()), 0x103u);
    EXPECT_EQ(XMLLookupCode(XMLDataTypeCodes, wide("PDU_PT_SNUM16").c_str()), 0x104u);
    // Codes match exactly: another case or a leading space finds nothing, and 0 stands for "not
    // found".
    EXPECT_EQ(XMLLookupCode(XMLDataTypeCodes, wide("pdu_pt_unum16").c_str()), 0u);
    EXPECT_EQ(XMLLookupCode(XMLDataTypeCodes, wide(" PDU_PT_UNUM8").c_str()), 0u);
    EXPECT_EQ(XMLLookupCode(XMLParamClassCodes, wide("TESTER_PRESENT").c_str()), 7u);
    EXPECT_EQ(XMLGetAttribute(nullptr, "EID"), "");
}

TEST_F(DataFixture, HostileFilesFailInBoundedTimeAndMemory) {
    XmlOwner owner;
    // A loopback port that an external entity names: no connection may arrive.
    vorm::platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The port stays zero, so the system picks a free one; getsockname then tells which, and the
    // entity addresses below are built with it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // Each entity repeats the one before it ten times. Starting from ten letters in a, the text of
    // g would grow to 10^7 characters, so the parser has to stop the expansion.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE MVCI_MODULE_DESCRIPTION [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<MVCI_MODULE_DESCRIPTION><PINTYPE EID=\"x\"><SHORT_NAME>&g;</SHORT_NAME></PINTYPE></MVCI_MODULE_DESCRIPTION>";
    std::string deep = "<MVCI_MODULE_DESCRIPTION>";
    // Ten thousand open tags without an end tag: the parser must return an error and not run out
    // of stack.
    for (int i = 0; i < 10000; ++i) deep += "<PINTYPE>";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"truncated", vormtest::readFile(fixtures() + "/fixture_mdf.xml").substr(0, 700), "Failed to parse"},
        {"not well-formed", "<MVCI_MODULE_DESCRIPTION><PINTYPE></COMPARAM></MVCI_MODULE_DESCRIPTION>",
         "Failed to parse"},
        {"http entity",
         "<?xml version=\"1.0\"?><!DOCTYPE MVCI_MODULE_DESCRIPTION [<!ENTITY x SYSTEM \"http://127.0.0.1:" + port +
             "/x\">]><MVCI_MODULE_DESCRIPTION><PINTYPE "
             "EID=\"p\"><SHORT_NAME>&x;</SHORT_NAME></PINTYPE></MVCI_MODULE_DESCRIPTION>",
         "Failed to parse"},
        {"file entity",
         "<?xml version=\"1.0\"?><!DOCTYPE MVCI_MODULE_DESCRIPTION [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<MVCI_MODULE_DESCRIPTION><PINTYPE EID=\"p\"><SHORT_NAME>&x;</SHORT_NAME></PINTYPE></MVCI_MODULE_DESCRIPTION>",
         "Failed to parse"},
        {"external DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE MVCI_MODULE_DESCRIPTION SYSTEM \"http://127.0.0.1:" + port +
             "/d.dtd\"><MVCI_MODULE_DESCRIPTION/>",
         ""},
        {"billion laughs", laughs, "Failed to parse"},
        {"deep nesting", deep, "Failed to parse"},
        {"wrong root", "<MVCI_CABLE_DESCRIPTION/>", "No root tag"},
        {"not UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MVCI_MODULE_DESCRIPTION><PINTYPE "
         "EID=\"\xff\xfe\"/></MVCI_MODULE_DESCRIPTION>",
         "Failed to parse"},
        {"empty", "", "Failed to parse"},
    };
    // One reader serves all the cases, so a failed parse must not spoil the next.
    CXML xml(CData::DefaultShortName);
    for (const auto& c : cases) {
        // Emptied each time, so that an earlier case's message cannot satisfy this one.
        log.clear();
        XML_MDF mdf;
        const std::string path = file("hostile.xml", c.text);
        const uint32_t result = xml.ParseMDF(path.c_str(), &mdf);
        // An empty message leaves the status open. The external DTD case uses it, since there it
        // matters only that no connection is made.
        if (*c.message) {
            EXPECT_EQ(result, 1u) << c.what;
            EXPECT_TRUE(logged(":CXML::ParseMDF:" + std::string(c.message) + "\n")) << c.what << log.text();
        }
        // "root:" is how /etc/passwd usually begins, so finding it in a short name would mean that
        // the file entity had been read in.
        EXPECT_TRUE(mdf.pinTypes.empty() || mdf.pinTypes.begin()->second->shortName.find("root:") == std::string::npos)
            << c.what;
    }
    pollfd waiting{listener.get(), POLLIN, 0};
    // The system completes a loopback connection into the listen queue without an accept, so one
    // made during parsing would already be waiting and a timeout of 0 is enough.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection arrived";
}

}  // namespace
