// 100 000 results through CLLDataModel::addResult and one filter switch in CLLDataFilterModel,
// beside the limit: the same entries copied, their row titles formatted into a std::vector and
// prefix-tested.
#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

#include "bench/BenchMain.h"
#include "testapp/CLLDataFilterModel.h"
#include "testapp/CLLDataModel.h"
#include "testapp/HexText.h"
#include "testapp/ResultText.h"

namespace {

constexpr int Results = 100000;

// The members point at each other: item.pData at result, and result at data and rx. A copied
// Result would still point into the object it came from, so each benchmark keeps one local and
// alters it in place.
struct Result {
    uint8_t data[8] = {0x62, 0xF1, 0x90, 0x57, 0x30, 0x4C, 0x30, 0x30};
    uint8_t rx[4] = {0, 0, 0, 0x81};
    PDU_RESULT_DATA result{};
    PDU_EVENT_ITEM item{};
    Result() {
        result.RxFlag = {4, rx};
        result.NumDataBytes = 8;
        result.pDataBytes = data;
        item.ItemType = PDU_IT_RESULT;
        item.pData = &result;
    }
    // Spreads the results over handles 1 to 16: i = 0 gives 1, i = 15 gives 16, i = 16 gives 1
    // again. Handle 1 therefore gets 6250 of the 100000 results.
    void at(int i) {
        item.hCop = static_cast<uint32_t>(i % 16 + 1);
        item.Timestamp = static_cast<uint32_t>(i);
    }
};

void ModelAddAndFilter(benchmark::State& state) {
    Result r;
    for (auto _ : state) {
        CLLDataModel model;
        CLLDataFilterModel filter;
        // Attached while the model is still empty, so the adds below are timed with the filter
        // model connected.
        filter.setSourceModel(&model);
        for (int i = 0; i < Results; ++i) {
            r.at(i);
            model.addResult(r.item, &r.result);
        }
        filter.setCoPFilter(true, 1);
        benchmark::DoNotOptimize(filter.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * Results);
}
BENCHMARK(ModelAddAndFilter)->Unit(benchmark::kMillisecond);

void VectorOfTextsPrefixTested(benchmark::State& state) {
    Result r;
    for (auto _ : state) {
        std::vector<QString> titles;
        titles.reserve(Results);
        for (int i = 0; i < Results; ++i) {
            r.at(i);
            titles.push_back(kestrin::resultTitle(ResultEntry(r.item, r.result)));
        }
        // The " @" closes the number, so a longer handle that merely begins with the same digits
        // does not count.
        const QString prefix = kestrin::hex(1) + " @";
        int kept = 0;
        for (const QString& title : titles) kept += title.startsWith(prefix);
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * Results);
}
BENCHMARK(VectorOfTextsPrefixTested)->Unit(benchmark::kMillisecond);

}  // namespace

VORM_BENCHMARK_MAIN();
