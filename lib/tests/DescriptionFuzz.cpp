// Arbitrary bytes as a root, module and cable description file, then as the module description
// of a whole data model. Every read either succeeds or fails with its result; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "lib/CData.h"
#include "lib/CUtil.h"
#include "lib/tests/FuzzSandbox.h"

namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // parser opens the file. Binary mode keeps the bytes unchanged.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void exercise(const CData& data) {
    for (const auto& [eid, resource] : data.Descriptions().mdf.resources) {
        // A fresh map for each resource, filled by both calls below, so the loop at the end sees
        // the references of this resource only.
        CComParamRefSet::Map refs;
        data.GetComParamRefs(resource->id, 0, false, refs);
        data.GetBusTypeComParamRefs(resource->id, refs);
        uint32_t a, b, c;
        data.GetResourceProtocolIDs(resource->id, a, b, c);
        std::vector<PDU_MODULE_DATA> modules;
        for (const auto& [id, type] : data.Descriptions().mdf.moduleTypes)
            modules.push_back({id, 1, nullptr, nullptr, PDU_MODST_AVAIL});
        // The item borrows the vector's storage and both are locals, so it must not go to
        // DestroyItem.
        PDU_MODULE_ITEM item{PDU_IT_MODULE_ID, static_cast<UNUM32>(modules.size()), modules.data()};
        PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
        // The conflict list is released only after a result of 0; on failure the pointer is not
        // used. The parameters below follow the same rule.
        if (data.GetConflictingResources(resource->id, &item, &conflicts) == 0)
            DestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts));
        for (const auto& [key, ref] : refs) {
            PDU_PARAM_ITEM* param = nullptr;
            if (ref->GetComParam(&param) == 0) DestroyItem(reinterpret_cast<PDU_ITEM*>(param));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const auto& folder = fuzzSandbox();
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto input = folder / "input.xml";
    write(input, text);

    // The direct parses run between Initialise and Terminate. Their results are ignored, since a
    // refusal is a valid outcome for arbitrary bytes.
    CXML::Initialise();
    CXML xml(CData::DefaultShortName);
    std::vector<XML_RDF_API> apis;
    std::string cdfName, mdfName;
    xml.ParseRDF(input.c_str(), &apis, &cdfName, &mdfName);
    // Same input without a list for the APIs, to cover the path where that output is not wanted.
    xml.ParseRDF(input.c_str(), nullptr, &cdfName, &mdfName);
    XML_DESCRIPTIONS descriptions;
    xml.ParseMDF(input.c_str(), &descriptions.mdf);
    xml.ParseCDF(input.c_str(), &descriptions.cdf);
    CXML::Terminate();

    const auto cable = folder / "cable.xml";
    // Cable and root descriptions are fixed and well formed, so the fuzzed bytes reach the data
    // model only as its module description.
    write(cable, "<MVCI_CABLE_DESCRIPTION><CABLE><ID>1</ID></CABLE></MVCI_CABLE_DESCRIPTION>");
    const auto root = folder / "root.xml";
    write(root,
          "<MVCI_PDU_API_ROOT><MVCI_PDU_API><SHORT_NAME>HARLUND_DS_D_PDU_API</SHORT_NAME>"
          "<MODULE_DESCRIPTION_FILE URI=\"" +
              input.string() + "\"/><CABLE_DESCRIPTION_FILE URI=\"" + cable.string() +
              "\"/></MVCI_PDU_API></MVCI_PDU_API_ROOT>");
    try {
        // A T_PDU_ERROR thrown while loading or exercising the model counts as a normal refusal;
        // another exception type would escape and end the run.
        CData data(nullptr, root.c_str());
        exercise(data);
    } catch (T_PDU_ERROR) {
    }
    return 0;
}
