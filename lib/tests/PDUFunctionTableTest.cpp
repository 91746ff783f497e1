/*
 * Loads the simulator library through PDUFunctionTable and checks how its functions are bound, how
 * the table tears down, and how a unique-response-id table travels in both directions. The fixture
 * writes a scenario file that names a record file; what the library notes there is read back as
 * lines and compared. A test therefore makes the table, calls construct(), works with the module
 * or link, and looks at the record afterwards.
 */
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/PDUFunctionTable.h"
#include "lib/tests/DataFixture.h"

namespace {

using vormtest::DataFixture;

// Searches this process's memory map, so it tells whether the library is really gone and not
// merely closed by one holder.
bool simPduLoaded() { return vormtest::readFile("/proc/self/maps").find("/libSimPDU.so") != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Binding : public DataFixture {
protected:
    // The library of the fixture root file's first entry, through the suite's path rule.
    std::string libraryOfTheRootFile() {
        CXML xml(CData::DefaultShortName);
        std::vector<XML_RDF_API> apis;
        EXPECT_EQ(xml.ParseRDF((fixtures() + "/pdu_api_root.xml").c_str(), &apis, nullptr, nullptr), 0u);
        return vorm::pdu::libraryPath(apis.at(0).libraryFile);
    }
    // Constructs the implementation on a scenario of one connected-able module.
    T_PDU_ERROR construct(PDUFunctionTable& pdu, const std::string& extra = "") {
        // The extra lines follow the module and record lines; a test uses them to make a call
        // fail, as with "status PDUConstruct 1".
        vormtest::writeFile(scenario, "module 1 1 AVAIL Fixture VCI\nrecord " + record.string() + "\n" + extra);
        std::string options = "scenario='" + scenario.string() + "'";
        return pdu.PDUConstruct(options.data(), nullptr);
    }
    std::vector<std::string> recorded(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : lines(vormtest::readFile(record)))
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Initialised after the DataFixture base, so log.folder() can already be used here.
    std::filesystem::path scenario = log.folder() / "scenario.txt";
    std::filesystem::path record = log.folder() / "record.txt";
};

TEST_F(Binding, BindsAllSlotsAndStandsInForMissingOnes) {
    const std::string path = libraryOfTheRootFile();
    EXPECT_EQ(path, SIMPDU_LIBRARY);
    {
        PDUFunctionTable pdu(path.c_str());
        EXPECT_TRUE(pdu.Missing().empty());
        EXPECT_EQ(pdu.PDUGetConflictingResources(10, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(pdu.PDUGetTimestamp(1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    }
    {
        PDUFunctionTable partial(SIMPDU_PARTIAL);
        EXPECT_EQ(partial.Missing(), std::vector<std::string>{"PDUGetConflictingResources"});
        EXPECT_EQ(partial.PDUGetConflictingResources(10, nullptr, nullptr), PDU_ERR_FCT_FAILED);
        EXPECT_TRUE(logged(std::string(" does not export PDUGetConflictingResources\n")));
    }
    const std::string missing = (log.folder() / "libNothing.so").string();
    const std::string text = vormtest::failureOf([&] { PDUFunctionTable none(missing.c_str()); });
    // Only this head is fixed; the words after it come from the system's loader, so they are
    // searched and not compared whole.
    const std::string head = "Unable to load " + missing + "\n\t\t\t\t\tDescription:- ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST_F(Binding, DestructionDestructsOnceThenUnloads) {
    const std::string path = libraryOfTheRootFile();
    {
        PDUFunctionTable pdu(path.c_str());
        ASSERT_EQ(construct(pdu), PDU_STATUS_NOERROR);
        EXPECT_TRUE(simPduLoaded());
    }
    // Nobody called PDUDestruct in the block above, so this single line stems from the table's
    // destructor.
    EXPECT_EQ(recorded("PDUDestruct"), std::vector<std::string>{"PDUDestruct -> 0"});
    EXPECT_FALSE(simPduLoaded());
    {
        PDUFunctionTable pdu(path.c_str());
        EXPECT_EQ(construct(pdu, "status PDUConstruct 1\n"), PDU_ERR_FCT_FAILED);
    }
    EXPECT_FALSE(simPduLoaded());
    // Nothing of the failed construction stays behind: the next one works.
    PDUFunctionTable pdu(path.c_str());
    EXPECT_EQ(construct(pdu), PDU_STATUS_NOERROR);
}

TEST_F(Binding, UniqueRespIdTableRoundTrip) {
    CData data(nullptr, nullptr);
    CComParamRefSet link;
    {
        // The references are moved into link, and the block ends the map's life before its emptied
        // entries could be used again.
        CComParamRefSet::Map refs;
        ASSERT_EQ(data.GetComParamRefs(10, PDU_PC_UNIQUE_ID, false, refs), 0u);
        for (auto& [index, ref] : refs) link.Insert(index, std::move(ref));
    }
    PDUFunctionTable pdu(libraryOfTheRootFile().c_str());
    ASSERT_EQ(construct(pdu), PDU_STATUS_NOERROR);
    ASSERT_EQ(pdu.PDUModuleConnect(1), PDU_STATUS_NOERROR);
    UNUM32 hCLL = 0;
    ASSERT_EQ(pdu.PDUCreateComLogicalLink(1, nullptr, 10, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);

    // Declared after link and data, whose addresses it is given, so it is destroyed before them.
    CURTable table(&link, &data);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* fromImplementation = nullptr;
    ASSERT_EQ(pdu.PDUGetUniqueRespIdTable(1, hCLL, &fromImplementation), PDU_STATUS_NOERROR);
    EXPECT_EQ(table.Assign(fromImplementation), 0u);
    // An item goes back to whoever allocated it: this one to the library, the exported one to the
    // suite's own DestroyItem. The count of items at the end relies on that.
    EXPECT_EQ(pdu.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(fromImplementation)), PDU_STATUS_NOERROR);

    ASSERT_EQ(table.AddEntry(0x7E9), 0u);
    ASSERT_EQ(table.AddEntry(0x7E8), 0u);
    table.FindEntry(0x7E9)->SetComParam(38, CComParamData(uint32_t{0x7E9}));
    table.FindEntry(0x7E9)->SetComParam(20, CComParamData(uint32_t{0x7E1}));
    table.FindEntry(0x7E8)->SetComParam(38, CComParamData(uint32_t{0x7E8}));
    table.FindEntry(0x7E8)->SetComParam(20, CComParamData(uint32_t{0x7E0}));
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* exported = nullptr;
    ASSERT_EQ(table.Export(&exported), 0u);
    EXPECT_EQ(pdu.PDUSetUniqueRespIdTable(1, hCLL, exported), PDU_STATUS_NOERROR);
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(exported)), 0u);

    const auto set = recorded("PDUSetUniqueRespIdTable");
    ASSERT_EQ(set.size(), 1u);
    // The record holds decimal ids: 0x7E9 is 2025 and 0x7E8 is 2024. The larger one was added
    // first, so finding it first shows that the order of adding is kept and the ids are not
    // sorted.
    const auto first = set[0].find("UniqueRespIdentifier=2025");
    const auto second = set[0].find("UniqueRespIdentifier=2024");
    ASSERT_NE(first, std::string::npos) << set[0];
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // Cut off where the second entry starts, so that the ComParams found in it belong to 0x7E9
    // alone.
    const std::string entry = set[0].substr(first, second - first);
    const auto physical = entry.find("ComParamId=120");
    const auto response = entry.find("ComParamId=123");
    ASSERT_NE(physical, std::string::npos) << entry;
    EXPECT_LT(physical, response);
    EXPECT_TRUE(set[0].ends_with("-> 0"));

    // A fresh table is filled from the library, so the ids and the value checked below have made
    // the whole trip.
    CURTable again(&link, &data);
    ASSERT_EQ(pdu.PDUGetUniqueRespIdTable(1, hCLL, &fromImplementation), PDU_STATUS_NOERROR);
    EXPECT_EQ(again.Assign(fromImplementation), 0u);
    EXPECT_EQ(pdu.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(fromImplementation)), PDU_STATUS_NOERROR);
    EXPECT_EQ(again.GetIds(), (std::vector<uint32_t>{0x7E9, 0x7E8}));
    EXPECT_EQ(again.FindEntry(0x7E9)->GetComParams().GetRef(20)->OwnValue().Scalar(), 0x7E1u);

    EXPECT_EQ(pdu.PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    // Called here and not left to pdu's destructor, because the record is read for unreturned
    // items while pdu still exists.
    EXPECT_EQ(pdu.PDUDestruct(), PDU_STATUS_NOERROR);
    EXPECT_EQ(recorded("# items"), std::vector<std::string>{"# items not given back: 0"});
}

}  // namespace
