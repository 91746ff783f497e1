// Node rate of the OTX interpreter: a for loop and a while loop of 10^6 assignments (each turn
// also evaluates an Add, and the while loop an IsLess); and events per second: a loop of 10^5
// WriteLog actions to a host that drops every event.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "bench/BenchMain.h"
#include "outside/SelvaOTX/Sequencer.h"

namespace {

// The head leaves every element from otx down to the outer flow open, so a document is well-formed
// only as head, then one complete loop, then tail. It declares the names the loops use: n comes
// in, x goes out, i counts. The prefix s is bound here for the WriteLog body.
const std::string head =
    "<otx xmlns=\"http://iso.org/OTX/1.0.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:s=\"urn:vorm:selvaotx:1.0\" name=\"bench\"><procedures><procedure name=\"main\"><realisation>"
    "<parameters><inParam name=\"n\"><realisation><dataType xsi:type=\"Integer\"/></realisation></inParam>"
    "<outParam name=\"x\"><realisation><dataType xsi:type=\"Integer\"/></realisation></outParam></parameters>"
    "<declarations><variable name=\"i\"><realisation><dataType xsi:type=\"Integer\"/></realisation></variable>"
    "</declarations><flow>";
const std::string tail = "</flow></realisation></procedure></procedures></otx>";

// One turn's work, x = x + 1. The for loop uses it as mere load, but in the while loop it is also
// what makes the test x < n fail in the end.
const std::string increment =
    "<action><realisation xsi:type=\"Assignment\"><result xsi:type=\"IntegerVariable\" name=\"x\"/>"
    "<term xsi:type=\"Add\"><numeral xsi:type=\"IntegerValue\" valueOf=\"x\"/>"
    "<numeral xsi:type=\"IntegerLiteral\" value=\"1\"/></term></realisation></action>";

// The counter runs from 1 to n with both ends included, so the body runs n times. The body is
// pasted in as it is and must be complete action elements, since the text is not escaped.
std::string forLoop(const std::string& body) {
    return head +
           "<loop><realisation><configuration xsi:type=\"ForLoopConfiguration\">"
           "<counter xsi:type=\"IntegerVariable\" name=\"i\"/><start xsi:type=\"IntegerLiteral\" value=\"1\"/>"
           "<end xsi:type=\"IntegerValue\" valueOf=\"n\"/></configuration><flow>" +
           body + "</flow></realisation></loop>" + tail;
}

// The loop has no counter of its own and tests x, which the body raises. It makes n turns only if
// x starts at 0.
std::string whileLoop() {
    return head +
           "<loop><realisation><configuration xsi:type=\"WhileLoopConfiguration\"><test xsi:type=\"IsLess\">"
           "<term xsi:type=\"IntegerValue\" valueOf=\"x\"/><term xsi:type=\"IntegerValue\" valueOf=\"n\"/></test>"
           "</configuration><flow>" +
           increment + "</flow></realisation></loop>" + tail;
}

class NoHost : public selvaotx::HostInterface {
public:
    void Event(COtxValue&) override {}
};

// The text stream ends with this function, so the sequencer handed back must have taken in the
// whole document by then.
std::shared_ptr<selvaotx::Sequencer> create(const std::string& text) {
    std::istringstream in(text);
    auto sequencer = selvaotx::CreateSequencer(in);
    return sequencer;
}

// The document is parsed once, before the timed loop, so the figures show running alone. The map
// key "n" has to match the inParam in head.
void runLoop(benchmark::State& state, const std::string& document, int64_t n) {
    auto sequencer = create(document);
    const COtxValue params = COtxMap({{COtxString("n"), COtxInt(n)}});
    for (auto _ : state) {
        sequencer->SetHostInterface(std::make_shared<NoHost>());
        COtxValue result = sequencer->Run("main", params, false);
        benchmark::DoNotOptimize(result);
    }
    // One item is one turn of the loop, so n must be the same number that was passed in as the
    // parameter.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ForLoopAssignments(benchmark::State& state) { runLoop(state, forLoop(increment), 1000000); }
void BM_WhileLoopAssignments(benchmark::State& state) { runLoop(state, whileLoop(), 1000000); }

// Uses a tenth of the turns of the assignment loops. Each turn raises an event that ends in the
// empty NoHost::Event, so the host adds next to no work.
void BM_WriteLogEvents(benchmark::State& state) {
    runLoop(state,
            forLoop("<action><realisation xsi:type=\"s:WriteLog\"><s:message xsi:type=\"StringLiteral\" "
                    "value=\"progress of the run\"/></realisation></action>"),
            100000);
}

}  // namespace

BENCHMARK(BM_ForLoopAssignments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhileLoopAssignments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteLogEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
VORM_BENCHMARK_MAIN();
