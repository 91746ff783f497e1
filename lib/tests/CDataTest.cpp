/*
 * Tests the data model that is built from a root file, which names a module description and a
 * cable description. Building goes through three choices first: which root file to use, which
 * entry in it is wanted, and whether both of its description files can be parsed; a failure in any
 * of them is thrown as a status. The later tests query a finished model by id and name, check what
 * a module offers and list conflicting resources. The environment variables and the process-wide
 * instance are shared state, so tests set or delete them before relying on them.
 */
#include <memory>
#include <string>
#include <vector>

#include "lib/CUtil.h"
#include "lib/tests/DataFixture.h"

namespace {

using vormtest::DataFixture;
using vormtest::thrownStatus;
// Callers supply the entries as ready XML, so one helper serves both complete and deliberately
// incomplete root files.
std::string root(const std::string& entries) {
    return "<?xml version=\"1.0\"?>\n<MVCI_PDU_API_ROOT>" + entries + "</MVCI_PDU_API_ROOT>\n";
}

// An empty path leaves its element out altogether, which is how the rows with a missing
// description are made.
std::string entry(const std::string& name, const std::string& mdf, const std::string& cdf) {
    std::string e = "<MVCI_PDU_API><SHORT_NAME>" + name + "</SHORT_NAME>";
    if (!mdf.empty()) e += "<MODULE_DESCRIPTION_FILE URI=\"" + mdf + "\"/>";
    if (!cdf.empty()) e += "<CABLE_DESCRIPTION_FILE URI=\"" + cdf + "\"/>";
    return e + "</MVCI_PDU_API>";
}

std::string config(const std::string& options) { return "<D_PDU_API_CFG>" + options + "</D_PDU_API_CFG>"; }

std::string option(const std::string& name, const std::string& value) {
    return "<Opt Name=\"" + name + "\" Type=\"String\" Value=\"" + value + "\"/>";
}

TEST_F(DataFixture, BuildsFromTheFixtureFolder) {
    CData data("HARLUND_DS_D_PDU_API", nullptr);
    EXPECT_EQ(data.RequiredShortName(), "HARLUND_DS_D_PDU_API");
    // Ids and indexes are separate numberings that convert both ways: id 12 has index 138, and
    // index 20 belongs to id 120. Either direction gives PDU_ID_UNDEF when there is no match.
    EXPECT_EQ(data.GetComParamIndex(12), 138u);
    EXPECT_EQ(data.GetComParamId(138), 12u);
    EXPECT_EQ(data.GetComParamId(20), 120u);
    EXPECT_EQ(data.GetComParamIndex(999), PDU_ID_UNDEF);
    EXPECT_EQ(data.GetComParamId(1), PDU_ID_UNDEF);
    // A parameter whose name is not in the table is logged, and the build carries on without
    // failing.
    EXPECT_TRUE(logged(":CData::CreateComParamSet:CP_NotInTheTable unknown\n")) << log.text();
    const CComParamDef* definition = nullptr;
    EXPECT_EQ(data.GetComParamDef(12, &definition), 0u);
    ASSERT_NE(definition, nullptr);
    EXPECT_STREQ(definition->ShortName(), "CP_P2Max");
    EXPECT_EQ(definition->Minimum().Scalar(), 10u);
    // A failed look-up sets the pointer to null. It still held the CP_P2Max definition from the
    // call above, so a stale result would show.
    EXPECT_EQ(data.GetComParamDef(999, &definition), 0x50u);
    EXPECT_EQ(definition, nullptr);
    EXPECT_EQ(data.GetComParamDefPtr(999), nullptr);
    EXPECT_EQ(data.GetComParamDef(999, &definition), 0x50u);

    uint32_t first = 0, second = 0, bus = 0;
    EXPECT_EQ(data.GetResourceProtocolIDs(10, first, second, bus), 0u);
    // The order is first, second, bus. Resource 10 has the same number for the first two, while 11
    // has three different ones, which would expose swapped outputs.
    EXPECT_EQ(std::vector<uint32_t>({first, second, bus}), std::vector<uint32_t>({3, 3, 2}));
    EXPECT_EQ(data.GetResourceProtocolIDs(11, first, second, bus), 0u);
    EXPECT_EQ(std::vector<uint32_t>({first, second, bus}), std::vector<uint32_t>({2, 4, 6}));
    // The resource exists, but a name it uses is not supported, which is logged. Resource 12 and
    // the unknown 999 give the same status.
    EXPECT_EQ(data.GetResourceProtocolIDs(14, first, second, bus), 1u);
    EXPECT_TRUE(logged(":CAN_MINE not supported\n"));
    EXPECT_EQ(data.GetResourceProtocolIDs(12, first, second, bus), 1u);
    EXPECT_EQ(data.GetResourceProtocolIDs(999, first, second, bus), 1u);
    ASSERT_NE(data.GetProtocolEntry(1000), nullptr);
    EXPECT_STREQ(data.GetProtocolEntry(1000)->name, "ISO_15765_3_on_ISO_15765_2");
    EXPECT_EQ(data.GetBusTypeEntry(2000)->code, 2u);
    EXPECT_EQ(data.GetProtocolEntry(1002), nullptr);
}

// The root file comes from the argument, then PDU_ROOT_FILE, then the registry, then the module's
// folder. The environment step is skipped when the argument is empty and not null, and the
// registry step when the InstallationType option is FlatFile. An argument or variable naming a
// folder gets pdu_api_root.xml appended, while a registry value is used exactly as it stands.
TEST_F(DataFixture, RootFileChoice) {
    const std::string folder = fixtures();
    const std::string copy = file("roots/my.xml", vormtest::readFile(folder + "/pdu_api_root.xml"));
    const std::string flat = file("flat.xml", config(option("InstallationType", "FlatFile")));
    const std::string registry = (log.folder() / "registry.reg").string();
    // Text in angle brackets marks what is not given at all, because an empty string is a case of
    // its own here. The folder row fails since that folder holds only my.xml, and MY.XML is
    // treated as a folder name, so the file name is appended to it.
    struct Case {
        const char* what;
        std::string argument;     // "<null>" for none
        std::string environment;  // "<unset>" for none
        std::string configFile;
        std::string registryValue;  // "" for no registry file
        std::string rdf;            // the root file used
        uint32_t status;
    } cases[] = {
        {"folder argument", log.folder().string() + "/roots", "<unset>", "", "",
         log.folder().string() + "/roots/pdu_api_root.xml", 1},
        {"file argument", copy, "<unset>", "", "", copy, 0},
        {"upper-case MY.XML", log.folder().string() + "/roots/MY.XML", "<unset>", "", "",
         log.folder().string() + "/roots/MY.XML/pdu_api_root.xml", 1},
        {"empty argument skips the environment", "", log.folder().string(), "", "", folder + "/pdu_api_root.xml", 0},
        {"environment", "<null>", folder, "", "", folder + "/pdu_api_root.xml", 0},
        {"FlatFile ignores the registry", "<null>", "<unset>", flat, copy, folder + "/pdu_api_root.xml", 0},
        {"registry value", "<null>", "<unset>", "", copy, copy, 0},
        {"registry folder used unchanged", "<null>", "<unset>", "", log.folder().string() + "/roots",
         log.folder().string() + "/roots", 1},
        {"no registry: module folder", "<null>", "<unset>", "", "", folder + "/pdu_api_root.xml", 0},
    };
    logData(CLog::INFO);
    for (const auto& c : cases) {
        log.clear();
        // Both variables are set anew for each row, since a value left by the previous row would
        // change the choice. A row without a configuration file points to an absent one.
        if (c.environment == "<unset>")
            ::unsetenv("PDU_ROOT_FILE");
        else
            ::setenv("PDU_ROOT_FILE", c.environment.c_str(), 1);
        ::setenv("PDU_CFG_FILE", c.configFile.empty() ? (log.folder() / "absent.xml").c_str() : c.configFile.c_str(),
                 1);
        // The registry file of an earlier row has to go, or the row without a registry would still
        // find it.
        std::filesystem::remove(registry);
        if (!c.registryValue.empty())
            vormtest::writeFile(
                registry,
                "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\n\"Root File\"=\"" +
                    c.registryValue + "\"\n");
        logData(CLog::DEBUG);
        // The constructor reports failure by throwing; the helper turns that into a status, with 0
        // for success. A null argument is passed on as a real null pointer.
        const uint32_t status = thrownStatus(
            [&] { CData data("HARLUND_DS_D_PDU_API", c.argument == "<null>" ? nullptr : c.argument.c_str()); });
        EXPECT_EQ(status, c.status) << c.what << "\n" << log.text();
        // The chosen path is logged whether or not it can be parsed, so the choice is checked for
        // failing rows as well.
        EXPECT_TRUE(logged(":CData::CData:RDF: " + c.rdf + "\n")) << c.what << "\n" << log.text();
        if (status) {
            EXPECT_TRUE(logged(":CData::CData: ### Unable to parse RDF: " + c.rdf + "\n")) << c.what;
        }
    }
    // The log is cleared for each row, so this line comes from the last one, which fell back to
    // the module's folder.
    EXPECT_TRUE(logged(":CData::GetRootFile:Load Path=" + folder + "/pdu_api_root.xml\n"));
}

TEST_F(DataFixture, ShortNameOptionAndFailureRows) {
    ::setenv("PDU_CFG_FILE", file("cfg.xml", config(option("ShortName", "SECOND_API"))).c_str(), 1);
    {
        CData data("OTHER", nullptr);
        // The ShortName option takes precedence over the name passed to the constructor.
        EXPECT_EQ(data.RequiredShortName(), "SECOND_API");
        EXPECT_EQ(data.Descriptions().cdf.cables.size(), 2u);
    }
    ::setenv("PDU_CFG_FILE", (log.folder() / "absent.xml").c_str(), 1);
    const std::string mdf = fixtures() + "/fixture_mdf.xml";
    const std::string cdf = fixtures() + "/fixture_cdf.xml";
    // The element is never closed, so the text is not well-formed XML and serves as a bad module
    // file and a bad cable file alike.
    const std::string bad = file("bad.xml", "<MVCI_MODULE_DESCRIPTION>");
    // Each row spoils one thing so that its own message appears. The row with status 0 shows that
    // file URIs are accepted as well as plain paths.
    struct Case {
        std::string rootText;
        uint32_t status;
        std::string message;
    } cases[] = {
        {root(entry("A", mdf, "")), 1, " ### Parsing RDF misses CDF"},
        {root(entry("A", "", cdf)), 1, " ### Parsing RDF misses MDF"},
        {root(entry("A", mdf, bad)), 1, " ### Unable to parse CDF: " + bad},
        {root(entry("A", bad, cdf)), 1, " ### Unable to parse MDF: " + bad},
        {root(entry("A", "file://" + mdf, "file://" + cdf)), 0, ""},
        {"<MVCI_PDU_API_ROOTS/>", 1, " ### Unable to parse RDF: "},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string path = file("case.xml", c.rootText);
        EXPECT_EQ(thrownStatus([&] { CData data("A", path.c_str()); }), c.status) << c.rootText;
        if (!c.message.empty()) {
            EXPECT_TRUE(logged(":CData::CData:" + c.message)) << c.rootText << "\n" << log.text();
        }
    }
    // Every model built here is gone by now, half of them through a thrown status, and the XML
    // layer must have been shut down on both ways out.
    EXPECT_FALSE(CXML::Initialised());
}

TEST_F(DataFixture, ProcessWideInstanceIgnoresLaterArguments) {
    EXPECT_EQ(CData::ExistingInstance(), nullptr);
    CData& first = CData::GetInstance(nullptr, nullptr);
    // Once the instance exists the arguments no longer matter: another name and a path that cannot
    // be read still return the first object.
    EXPECT_EQ(&CData::GetInstance("SECOND_API", "/nowhere.xml"), &first);
    EXPECT_EQ(first.RequiredShortName(), "HARLUND_DS_D_PDU_API");
    EXPECT_EQ(CData::ExistingInstance(), &first);
    // Deleting the instance is what lets the next GetInstance call build again and use its
    // arguments.
    CData::DeleteInstance();
    EXPECT_EQ(CData::ExistingInstance(), nullptr);
    EXPECT_EQ(thrownStatus([] { CData::GetInstance(nullptr, "/nowhere.xml"); }), 1u);
    // A build that throws must not leave a half-made instance behind.
    EXPECT_EQ(CData::ExistingInstance(), nullptr);
}

TEST_F(DataFixture, LookUpsAndChecks) {
    CData data(nullptr, nullptr);
    uint32_t id = 0;
    // An unknown name is not an error: the status stays 0 and the id becomes PDU_ID_UNDEF, so
    // callers have to look at the id.
    struct IdCase {
        uint32_t type;
        const char* name;
        uint32_t id;
    } ids[] = {{PDU_OBJT_COMPARAM, "CP_P2Max", 12},
               {PDU_OBJT_COMPARAM, "CP_Nothing", PDU_ID_UNDEF},
               {PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2", 1000},
               {PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN", 2000},
               {PDU_OBJT_IO_CTRL, "PDU_IOCTL_READ_VBATT", 6},
               {PDU_OBJT_PINTYPE, "K", 3},
               {PDU_OBJT_RESOURCE, "CAN_UDS", 10},
               {PDU_OBJT_RESOURCE, "", PDU_ID_UNDEF}};
    for (const auto& c : ids) {
        EXPECT_EQ(data.GetObjectId(c.type, c.name, id), 0u);
        EXPECT_EQ(id, c.id) << c.name;
    }
    // Module types cannot be looked up by name, although the reverse direction just below finds
    // this very name for id 1.
    EXPECT_EQ(data.GetObjectId(CData::ObjectTypeModuleType, "MVCI_FIXTURE", id), 0x50u);
    EXPECT_EQ(id, PDU_ID_UNDEF);
    std::string name = "kept";
    EXPECT_EQ(data.GetObjectShortName(1, CData::ObjectTypeModuleType, name), 0u);
    EXPECT_EQ(name, "MVCI_FIXTURE");
    EXPECT_EQ(data.GetObjectShortName(23, PDU_OBJT_IO_CTRL, name), 0u);
    EXPECT_EQ(name, "PDU_IOCTL_VEHICLE_ID_REQUEST");
    name = "kept";
    // An unknown id of a known object type also returns 0 and leaves the name as it was. Only an
    // object type that is not handled gives 0x50.
    EXPECT_EQ(data.GetObjectShortName(4242, PDU_OBJT_IO_CTRL, name), 0u);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(data.GetObjectShortName(1, 0x8028, name), 0x50u);
    EXPECT_EQ(data.GetErrorCodeId("PDU_XTRA_ERR_CAN_BUS_OFF", id), 0u);
    EXPECT_EQ(id, 0x01000004u);

    PDU_MODULE_DATA module{};
    EXPECT_EQ(data.GetModuleData(1, module), 0u);
    EXPECT_STREQ(module.pVendorModuleName, "Fixture VCI");
    EXPECT_EQ(module.ModuleStatus, PDU_MODST_AVAIL);
    // An unknown module type is reported through the status here, unlike the name and id look-ups
    // above.
    EXPECT_EQ(data.GetModuleData(5, module), 1u);
    EXPECT_TRUE(data.HasModuleType(2));
    EXPECT_FALSE(data.HasModuleType(5));
    std::vector<uint32_t> pins;
    EXPECT_EQ(data.GetResourcePins(10, pins), 0u);
    EXPECT_EQ(pins, (std::vector<uint32_t>{6, 14}));
    EXPECT_EQ(data.GetResourcePins(77, pins), 1u);
    EXPECT_EQ(data.GetCableId(0, id), 0u);
    EXPECT_EQ(id, 7u);

    // Module 1 offers control 6 and resource 13 but not control 2 or resource 14. Other object
    // types are refused, as is the unknown module 9. PDU_ID_UNDEF stands for the system module,
    // for which only I/O controls can succeed, and control 6 fails here because it has not been
    // added yet.
    struct CheckCase {
        uint32_t module, object, type, result;
    } checks[] = {{1, 6, PDU_OBJT_IO_CTRL, 0},
                  {1, 2, PDU_OBJT_IO_CTRL, 1},
                  {1, 13, PDU_OBJT_RESOURCE, 0},
                  {1, 14, PDU_OBJT_RESOURCE, 1},
                  {1, 1000, PDU_OBJT_PROTOCOL, 1},
                  {9, 6, PDU_OBJT_IO_CTRL, 1},
                  {PDU_ID_UNDEF, 10, PDU_OBJT_RESOURCE, 1},
                  {PDU_ID_UNDEF, 6, PDU_OBJT_IO_CTRL, 1},
                  {PDU_ID_UNDEF, 6, PDU_OBJT_PINTYPE, 1}};
    for (const auto& c : checks)
        EXPECT_EQ(data.CheckModuleResource(c.module, c.object, c.type), c.result) << c.module << " " << c.object;
    EXPECT_TRUE(logged(":CData::CheckSystemModuleResource:System module queried on resource\n"));
    // The number at the end is the object type PDU_OBJT_PINTYPE from the last row, printed in
    // decimal.
    EXPECT_TRUE(logged(":CData::CheckSystemModuleResource:System module queried on unknown:32805\n"));
    // The control is added by name and checked by id. This name has id 6, so 6 now passes while 7
    // is still refused.
    data.AddSystemModuleIoCtl("PDU_IOCTL_READ_VBATT");
    EXPECT_EQ(data.CheckSystemModuleIoCtl(6), 0u);
    EXPECT_EQ(data.CheckSystemModuleIoCtl(7), 1u);
    EXPECT_EQ(data.CheckSystemModuleIoCtl(PDU_ID_UNDEF), 1u);
    // The check builds the process-wide model; when that fails the check fails, never throws.
    CData::DeleteInstance();
    ::setenv("PDU_ROOT_FILE", "/nowhere.xml", 1);
    // The same control passed a moment ago, so the result shows that the check depends on the
    // process-wide model and not only on this object.
    EXPECT_EQ(data.CheckSystemModuleIoCtl(6), 1u);
}

TEST_F(DataFixture, ConflictingResourcesOfTwoModules) {
    CData data(nullptr, nullptr);
    // The first number is the module type and the second the module handle. Two entries share type
    // 1 under different handles, with a type 7 entry between them.
    PDU_MODULE_DATA modules[] = {{1, 0x11, nullptr, nullptr, PDU_MODST_READY},
                                 {7, 0x33, nullptr, nullptr, PDU_MODST_READY},
                                 {1, 0x22, nullptr, nullptr, PDU_MODST_READY}};
    PDU_MODULE_ITEM item{PDU_IT_MODULE_ID, 3, modules};
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    // The call allocates the result, and the caller releases it with DestroyItem.
    ASSERT_EQ(data.GetConflictingResources(10, &item, &conflicts), 0u);
    ASSERT_NE(conflicts, nullptr);
    EXPECT_EQ(conflicts->ItemType, PDU_IT_RSC_CONFLICT);
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (UNUM32 i = 0; i < conflicts->NumEntries; ++i)
        found.emplace_back(conflicts->pRscConflictData[i].hMod, conflicts->pRscConflictData[i].ResourceId);
    // Each module of type 1 contributes the same three resources under its own handle, in the
    // order the modules were passed. The type 7 module adds nothing. Resource 13 appears twice per
    // module because repeats are kept.
    EXPECT_EQ(found, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0x11, 13}, {0x11, 11}, {0x11, 13}, {0x22, 13}, {0x22, 11}, {0x22, 13}}));
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts)), 0u);

    // Finding no conflict is a success: the item exists with zero entries and a null data pointer,
    // and it still has to be destroyed.
    conflicts = nullptr;
    ASSERT_EQ(data.GetConflictingResources(14, &item, &conflicts), 0u);
    EXPECT_EQ(conflicts->NumEntries, 0u);
    EXPECT_EQ(conflicts->pRscConflictData, nullptr);
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts)), 0u);

    // Reset first, so the last check can show that none of the failing calls leaves an item
    // behind.
    conflicts = nullptr;
    EXPECT_EQ(data.GetConflictingResources(999, &item, &conflicts), 0x50u);
    EXPECT_EQ(data.GetConflictingResources(10, nullptr, &conflicts), 0x50u);
    EXPECT_EQ(data.GetConflictingResources(10, &item, nullptr), 0x50u);
    // The content matches the good list and only the item type differs, so the type alone causes
    // the refusal.
    PDU_MODULE_ITEM wrong{PDU_IT_RSC_ID, 3, modules};
    EXPECT_EQ(data.GetConflictingResources(10, &wrong, &conflicts), 0x50u);
    EXPECT_EQ(conflicts, nullptr);
}

TEST_F(DataFixture, CableIdWithoutCables) {
    // A cable description without cables is valid and the model builds. The look-up then succeeds
    // with PDU_ID_UNDEF, so status 0 does not prove that a cable was found.
    const std::string cdf = file("empty_cdf.xml", "<MVCI_CABLE_DESCRIPTION/>");
    // The entry carries the name that is required when none is passed, so the null argument below
    // finds it.
    const std::string path =
        file("root.xml", root(entry("HARLUND_DS_D_PDU_API", fixtures() + "/fixture_mdf.xml", cdf)));
    CData data(nullptr, path.c_str());
    uint32_t id = 0;
    EXPECT_EQ(data.GetCableId(0, id), 0u);
    EXPECT_EQ(id, PDU_ID_UNDEF);
}

}  // namespace
