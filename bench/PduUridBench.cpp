// A unique-response-id table of 100 entries x 10 ComParams: its value form serialised and read
// back beside a hand-written big-endian htonl + memcpy loop over the same bytes (the limit), and
// CURTable::Export and CURTable::Assign of the same table.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "lib/CData.h"
#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/PduNames.h"
#include "platform/env/Environment.h"

namespace {

namespace fs = std::filesystem;

// 100 entries of 10 ComParams make 1000 values in the table.
constexpr int Entries = 100;
constexpr int ComParams = 10;

// A data model whose CAN resource has ten ComParams of class UNIQUE_ID, and its link set.
struct Model {
    // Writes the XML descriptions, loads them into a CData, collects the link's ComParams and
    // fills the table. The order matters: the environment variables and all three files must be in
    // place before CData is constructed, and the table needs both the data and the link.
    Model() {
        const fs::path folder = vorm::platform::programFile().parent_path() / "pdu-urid-bench";
        fs::create_directories(folder);
        ::setenv("APPDATA", folder.c_str(), 1);
        ::setenv("PDU_CFG_FILE", (folder / "absent.xml").c_str(), 1);
        std::ofstream mdf(folder / "mdf.xml");
        mdf << "<MVCI_MODULE_DESCRIPTION>";
        // ComParam i gets element id C0 to C9, ID 100 + i and the name stored under key i in
        // ComParamNameMap, so the loops below can address it by the same index.
        for (int i = 0; i < ComParams; ++i)
            mdf << "<COMPARAM EID=\"C" << i << "\"><ID>" << 100 + i << "</ID><SHORT_NAME>" << ComParamNameMap.at(i)
                << "</SHORT_NAME><DATA_TYPE>PDU_PT_UNUM32</DATA_TYPE><CLASS>UNIQUE_ID</CLASS>"
                << "<DEFAULT_VALUE>" << i << "</DEFAULT_VALUE></COMPARAM>";
        mdf << "<PROTOCOL EID=\"P\"><ID>1</ID><SHORT_NAME>ISO_15765_3_on_ISO_15765_2</SHORT_NAME>";
        for (int i = 0; i < ComParams; ++i) mdf << "<COMPARAM_REF><COMPARAM IDREF=\"C" << i << "\"/></COMPARAM_REF>";
        // The resource with ID 10 joins bus type B and protocol P; the GetComParamRefs call below
        // asks for that ID.
        mdf << "</PROTOCOL><BUSTYPE EID=\"B\"><ID>2</ID><SHORT_NAME>ISO_11898_2_DWCAN</SHORT_NAME></BUSTYPE>"
               "<RESOURCE EID=\"R\"><ID>10</ID><BUSTYPE IDREF=\"B\"/><PROTOCOL IDREF=\"P\"/></RESOURCE>"
               "</MVCI_MODULE_DESCRIPTION>";
        // The stream is still in scope when CData reads the file, so its buffered text has to be
        // written out here. The two files below come from temporaries, which close at the end of
        // their statements.
        mdf.close();
        std::ofstream(folder / "cdf.xml") << "<MVCI_CABLE_DESCRIPTION/>";
        std::ofstream(folder / "pdu_api_root.xml")
            << "<MVCI_PDU_API_ROOT><MVCI_PDU_API><SHORT_NAME>HARLUND_DS_D_PDU_API</SHORT_NAME>"
               "<MODULE_DESCRIPTION_FILE URI=\""
            << (folder / "mdf.xml").string()
            << "\"/>"
               "<CABLE_DESCRIPTION_FILE URI=\""
            << (folder / "cdf.xml").string() << "\"/></MVCI_PDU_API></MVCI_PDU_API_ROOT>";
        data = std::make_unique<CData>(nullptr, (folder / "pdu_api_root.xml").c_str());
        CComParamRefSet::Map refs;
        data->GetComParamRefs(10, PDU_PC_UNIQUE_ID, false, refs);
        // Moves each reference out of the map, which is not used again.
        for (auto& [index, ref] : refs) link.Insert(index, std::move(ref));
        table = std::make_unique<CURTable>(&link, data.get());
        // Entry ids run from 0x700 to 0x763. The value e * 16 + c is unique because c stays below
        // 16: entry 2, ComParam 3 holds 35.
        for (int e = 0; e < Entries; ++e) {
            table->AddEntry(0x700 + e);
            for (int c = 0; c < ComParams; ++c)
                table->FindEntry(0x700 + e)->SetComParam(c, CComParamData(static_cast<uint32_t>(e * 16 + c)));
        }
        // Taken after the loop, so the value form holds all 100 entries.
        form = *table;
    }
    // Members are destroyed in reverse order, so the table goes before the link and the data it
    // was given pointers to. Keep this order when adding fields.
    std::unique_ptr<CData> data;
    CComParamRefSet link;
    std::unique_ptr<CURTable> table;
    CURTableData form;
};

// One model serves FormWriteRead, TableExport and TableAssign; none of them adds entries to it.
Model& model() {
    static Model m;
    return m;
}

void FormWriteRead(benchmark::State& state) {
    std::vector<uint8_t> area(1 << 20);
    uint32_t size = 0;
    for (auto _ : state) {
        Buffer buffer(area.data(), static_cast<uint32_t>(area.size()));
        BinOutStream out(buffer);
        out << model().form;
        // The written length is known only after serialising; it feeds the byte rate after the
        // loop.
        size = buffer.Size();
        BinInStream in(buffer);
        // A new object per pass, so reading starts from an empty form each time.
        CURTableData back;
        in >> static_cast<BinSerialisable&>(back);
        benchmark::DoNotOptimize(back.GetCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(FormWriteRead)->Unit(benchmark::kMicrosecond);

// The same bytes as the value form, written and read by hand: every field a 32-bit word.
void HtonlMemcpyLoop(benchmark::State& state) {
    // Each entry takes 3 words plus 5 for each ComParam, 53 in all, so 100 entries give 5300 words
    // or 21200 bytes. Entry 1 begins 403, 0x701, 10 and its first ComParam is 0, 402, 0x105, 1,
    // 16. The list is built before the loop and is not timed.
    std::vector<uint32_t> words;
    for (int e = 0; e < Entries; ++e) {
        words.insert(words.end(), {403u, 0x700u + e, static_cast<uint32_t>(ComParams)});
        for (int c = 0; c < ComParams; ++c)
            words.insert(words.end(), {static_cast<uint32_t>(c), 402u, 0x105u, 1u, static_cast<uint32_t>(e * 16 + c)});
    }
    std::vector<uint8_t> area(words.size() * 4 + 8);
    std::vector<uint32_t> back(words.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const uint32_t be = htonl(words[i]);
            std::memcpy(area.data() + i * 4, &be, 4);
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            uint32_t be;
            std::memcpy(&be, area.data() + i * 4, 4);
            back[i] = ntohl(be);
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * words.size() * 4);
}
BENCHMARK(HtonlMemcpyLoop)->Unit(benchmark::kMicrosecond);

// Export hands over an item that the caller must release, so each pass times building the item and
// destroying it.
void TableExport(benchmark::State& state) {
    for (auto _ : state) {
        PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
        model().table->Export(&item);
        DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
}
BENCHMARK(TableExport)->Unit(benchmark::kMicrosecond);

// The item is exported once, outside the loop, which leaves only Assign in the figure. The target
// shares the model's link and data and is reused, so from the second pass on it takes the item
// over a table already assigned.
void TableAssign(benchmark::State& state) {
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
    model().table->Export(&item);
    CURTable target(&model().link, model().data.get());
    for (auto _ : state) benchmark::DoNotOptimize(target.Assign(item));
    // Released only after the last Assign has read it.
    DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
}
BENCHMARK(TableAssign)->Unit(benchmark::kMicrosecond);

}  // namespace

VORM_BENCHMARK_MAIN();
