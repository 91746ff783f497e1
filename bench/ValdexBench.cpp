// MB/s of FromJSON and ToJSON on three texts: a request map, a 512 KiB string and nested
// lists, each beside RapidJSON's DOM parse and serialise of the same text.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "bench/BenchMain.h"
#include "outside/Valdex/Valdex.h"

namespace {

// The literals are raw, so \" and \n reach the parser as JSON escapes it has to decode. The text
// also mixes nested maps, a list, integers, a fraction, booleans, null and non-ASCII letters.
std::string requestText() {
    return R"({"request":"RunSequence","id":1234,"parameters":{"sequenceId":"Engine/ReadFaultMemory",)"
           R"("odxId":"EV_ECM_17_02","odxfId":"","context":{"vin":"WVWZZZ1JZXW000001","mileage":123456,)"
           R"("market":"EU","language":"de-DE","options":[true,false,null,3.25,"x"]},)"
           R"("arguments":{"timeout":5000,"retries":3,"note":"Grüße \"quoted\"\n"}}})";
}

// 7919 leaves 47 modulo 64, and 47 is odd, so the index visits all 64 characters before it
// repeats: A, v, e and so on. None of them must be escaped in JSON, which leaves one long plain
// run between the quotes.
std::string bigStringText() {
    std::string s = "\"";
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < 512 * 1024; ++i) s += alphabet[(i * 7919) % 64];
    return s + "\"";
}

std::string nestedListsText() {
    // 64 x 64 x 16 integers, three levels deep (about 330 KB).
    std::string s = "[";
    // Every element but the first of its list brings its own comma. The numbers encode their
    // position: a = 2, b = 3, c = 4 gives 200304.
    for (int a = 0; a < 64; ++a) {
        s += a ? ",[" : "[";
        for (int b = 0; b < 64; ++b) {
            s += b ? ",[" : "[";
            for (int c = 0; c < 16; ++c) {
                if (c) s += ',';
                s += std::to_string(a * 100000 + b * 100 + c);
            }
            s += "]";
        }
        s += "]";
    }
    return s + "]";
}

// The texts are built once, on the first call, and shared by reference afterwards. The index is
// not checked; the registrations below keep it within 0 to 2.
const std::string& input(int which) {
    static const std::string texts[] = {requestText(), bigStringText(), nestedListsText()};
    return texts[which];
}

// Same order as the texts in input(), since one index picks both.
const char* const kNames[] = {"request", "string512k", "nestedLists"};

// The iterative parser keeps its state off the call stack, and full precision rounds decimals
// correctly at some cost in speed.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

void BM_FromJSON(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    for (auto _ : state) {
        // Made anew in each pass, so building and freeing the value tree both count, as they do
        // for the Document in BM_RapidJsonParse.
        COtxValue v;
        benchmark::DoNotOptimize(OTX::FromJSON(text.c_str(), v));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetLabel(kNames[state.range(0)]);
}

void BM_ToJSON(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    // Parsed once before the loop, so only the serialising is timed.
    const COtxValue v = OTX::FromJSON(text);
    for (auto _ : state) benchmark::DoNotOptimize(v.ToJSON());
    // The rate is based on the input text, not on what is written, so writers and parsers of one
    // text divide by the same size.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetLabel(kNames[state.range(0)]);
}

void BM_RapidJsonParse(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<kParseFlags>(text.c_str());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetLabel(kNames[state.range(0)]);
}

void BM_RapidJsonWrite(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    rapidjson::Document d;
    d.Parse<kParseFlags>(text.c_str());
    for (auto _ : state) {
        // A new buffer in each pass makes its growth part of the measured time.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        std::string out(buffer.GetString(), buffer.GetSize());  // a std::string, as ToJSON gives
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetLabel(kNames[state.range(0)]);
}

// A copy and a parameter read, as every request goes through them.
void BM_CopyAndGetParameter(benchmark::State& state) {
    const COtxValue request = OTX::FromJSON(requestText());
    const COtxValue key = COtxString("parameters");
    for (auto _ : state) {
        COtxValue copy = request;
        benchmark::DoNotOptimize(OTX::GetParameter(copy, key, OTX::MapType));
    }
}

// Both ends of the range are included, so each benchmark runs for indexes 0, 1 and 2.
BENCHMARK(BM_FromJSON)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonParse)->DenseRange(0, 2);
BENCHMARK(BM_ToJSON)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonWrite)->DenseRange(0, 2);
BENCHMARK(BM_CopyAndGetParameter);

}  // namespace

VORM_BENCHMARK_MAIN();
