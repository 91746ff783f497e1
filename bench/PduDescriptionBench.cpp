// The description-file readers on a large generated module description (every ComParam name,
// 30 protocols x 150 ComParam references, 1000 resources, 50 module types), each run in a child
// process so that its peak memory is its own: CXML::ParseMDF and the whole CData construction
// beside Xerces-C's DOMCount sample and xmllint --noout on the same file (the parse floor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchMain.h"
#include "lib/CData.h"
#include "lib/PduNames.h"
#include "platform/env/Environment.h"

namespace {

namespace fs = std::filesystem;

// Created at the first call. The environment variables are set here, so they are in place before a
// child builds its CData. The folder lies beside the program and stays after the run.
const fs::path& folder() {
    static const fs::path f = [] {
        const fs::path p = vorm::platform::programFile().parent_path() / "pdu-description-bench";
        fs::create_directories(p);
        ::setenv("APPDATA", p.c_str(), 1);
        ::setenv("PDU_CFG_FILE", (p / "absent.xml").c_str(), 1);
        return p;
    }();
    return f;
}

// Writes the large module description and its cable description and root file once.
const fs::path& generated() {
    // The files are written at the first call in a process and later calls return the stored path.
    // The stream is closed when the lambda returns, so a reader started afterwards sees the
    // complete file.
    static const fs::path mdf = [] {
        const fs::path file = folder() / "large_mdf.xml";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MVCI_MODULE_DESCRIPTION>\n";
        for (int i = 0; i < 3; ++i)
            out << "<PINTYPE EID=\"PT" << i << "\"><ID>" << i + 1 << "</ID><SHORT_NAME>PIN" << i
                << "</SHORT_NAME></PINTYPE>\n";
        for (int i = 1; i <= 23; ++i)
            out << "<IO_CTRL EID=\"IO" << i << "\"><ID>" << i << "</ID><SHORT_NAME>IOCTL_" << i
                << "</SHORT_NAME><DESCRIPTION>I/O control " << i << "</DESCRIPTION></IO_CTRL>\n";
        const char* types[] = {"PDU_PT_UNUM8",  "PDU_PT_UNUM16",    "PDU_PT_UNUM32",
                               "PDU_PT_SNUM32", "PDU_PT_BYTEFIELD", "PDU_PT_LONGFIELD"};
        // Runs parallel to types: index % 6 picks the type and a value that fits it. Index 10
        // gives PDU_PT_BYTEFIELD with "8 3 1 2 3", and 10 % 7 gives the class ERRHDL.
        const char* values[] = {"1", "2", "500", "-1", "8 3 1 2 3", "4 2 100 200"};
        const char* classes[] = {"TIMING", "INIT", "COM", "ERRHDL", "BUSTYPE", "UNIQUE_ID", "TESTER_PRESENT"};
        for (const auto& [index, name] : ComParamNameMap)
            out << "<COMPARAM EID=\"CP" << index << "\"><ID>" << 1000 + index << "</ID><SHORT_NAME>" << name
                << "</SHORT_NAME><DESCRIPTION>ComParam " << name << "</DESCRIPTION><DATA_TYPE>" << types[index % 6]
                << "</DATA_TYPE><CLASS>" << classes[index % 7] << "</CLASS><DEFAULT_VALUE>" << values[index % 6]
                << "</DEFAULT_VALUE></COMPARAM>\n";
        out << "<BUSTYPE EID=\"BT0\"><ID>2</ID><SHORT_NAME>" << BusTypeTable[2].name << "</SHORT_NAME>";
        for (int r = 0; r < 10; ++r) out << "<COMPARAM_REF><COMPARAM IDREF=\"CP" << r << "\"/></COMPARAM_REF>";
        out << "</BUSTYPE>\n";
        // Needs at least 30 entries in ProtocolTable.
        for (int p = 0; p < 30; ++p) {
            out << "<PROTOCOL EID=\"PR" << p << "\"><ID>" << 100 + p << "</ID><SHORT_NAME>" << ProtocolTable[p].name
                << "</SHORT_NAME><DESCRIPTION>Protocol " << p << "</DESCRIPTION>\n";
            // Each protocol takes 150 consecutive ComParams, starting 7 further on than the one
            // before and wrapping at 173. As 150 is less than 173, none repeats within a protocol.
            // Protocol 29 starts at 203 % 173 = 30, and 30 % 6 = 0 picks the value for
            // PDU_PT_UNUM8, the type CP30 was given above. The references need the indices 0 to
            // 172 to exist in ComParamNameMap.
            for (int r = 0; r < 150; ++r)
                out << "  <COMPARAM_REF><COMPARAM IDREF=\"CP" << (p * 7 + r) % 173 << "\"/><DEFAULT_VALUE>"
                    << values[((p * 7 + r) % 173) % 6] << "</DEFAULT_VALUE><MIN_VALUE>"
                    << values[((p * 7 + r) % 173) % 6] << "</MIN_VALUE><MAX_VALUE>" << values[((p * 7 + r) % 173) % 6]
                    << "</MAX_VALUE></COMPARAM_REF>\n";
            out << "</PROTOCOL>\n";
        }
        for (int r = 0; r < 1000; ++r) {
            out << "<RESOURCE EID=\"R" << r << "\"><ID>" << 5000 + r << "</ID><SHORT_NAME>RESOURCE_" << r
                << "</SHORT_NAME><DESCRIPTION>Resource " << r << " of the generated module description, "
                << "with twenty-four pins on the module and one protocol</DESCRIPTION>\n";
            // The 24 pins go round PT1, PT2 and PT0, eight pins for each.
            for (int pin = 1; pin <= 24; ++pin)
                out << "  <PIN_ON_MODULE><PIN_ON_MODULE>" << pin << "</PIN_ON_MODULE><PINTYPE IDREF=\"PT" << pin % 3
                    << "\"/></PIN_ON_MODULE>\n";
            out << "  <BUSTYPE IDREF=\"BT0\"/><PROTOCOL IDREF=\"PR" << r % 30 << "\"/></RESOURCE>\n";
        }
        for (int m = 0; m < 50; ++m) {
            out << "<MODULETYPE EID=\"M" << m << "\"><ID>" << m + 1 << "</ID><SHORT_NAME>MODULE_" << m
                << "</SHORT_NAME><DESCRIPTION>Module type " << m << "</DESCRIPTION>\n";
            // The 100 groups of five cover 500 different resources of a module, starting 20
            // further on for the next module. Module 49 starts at R980 and wraps round to R479.
            for (int g = 0; g < 100; ++g) {
                out << "  <RESOURCE_CONFLICT_GROUP><DESCRIPTION>group " << g << "</DESCRIPTION>";
                for (int k = 0; k < 5; ++k) out << "<RESOURCE IDREF=\"R" << (m * 20 + g * 5 + k) % 1000 << "\"/>";
                out << "</RESOURCE_CONFLICT_GROUP>\n";
            }
            for (int i = 1; i <= 23; ++i) out << "  <IO_CTRL IDREF=\"IO" << i << "\"/>\n";
            // Each module type refers to all 1000 resources once, in an order rotated by 13 for
            // each module: module 2 starts at R26.
            for (int r = 0; r < 1000; ++r) out << "  <RESOURCE IDREF=\"R" << (m * 13 + r) % 1000 << "\"/>\n";
            out << "</MODULETYPE>\n";
        }
        out << "</MVCI_MODULE_DESCRIPTION>\n";
        std::ofstream(folder() / "large_cdf.xml") << "<MVCI_CABLE_DESCRIPTION><CABLE EID=\"C\"><ID>1</ID>"
                                                     "</CABLE></MVCI_CABLE_DESCRIPTION>\n";
        // This is the file WholeDataModel opens; the two descriptions are reached through the
        // paths in it.
        std::ofstream(folder() / "pdu_api_root.xml")
            << "<MVCI_PDU_API_ROOT><MVCI_PDU_API><SHORT_NAME>HARLUND_DS_D_PDU_API</SHORT_NAME>"
            << "<MODULE_DESCRIPTION_FILE URI=\"" << file.string() << "\"/><CABLE_DESCRIPTION_FILE URI=\""
            << (folder() / "large_cdf.xml").string() << "\"/></MVCI_PDU_API></MVCI_PDU_API_ROOT>\n";
        return file;
    }();
    return mdf;
}

// Runs body in a child; its exit status must be 0. Reports the child's peak memory.
template <class Body>
void inChild(benchmark::State& state, Body body) {
    long peakKb = 0;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        // _exit leaves out the exit handlers and static destructors inherited from the parent,
        // which would otherwise run in each child. The measured time includes the fork and the
        // wait.
        if (pid == 0) ::_exit(body());
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // A child killed by a signal has no exit status, so WIFEXITED is asked first.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("child failed");
        // Linux gives ru_maxrss in KiB, and the division below turns 51200 into 50 MB. The usage
        // from wait4 also takes in children the child itself has waited for, so the programs
        // started by run are covered.
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(generated())) / (1024.0 * 1024.0);
}

// Called inside the child of inChild, so the program is a grandchild of the benchmark. Its output
// goes to /dev/null to keep it out of the report. A program that is not on the PATH ends as 127
// and one killed by a signal as 1; both make inChild report a failure.
int run(const char* program, const char* argument, const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp(program, program, argument, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void ParseMdf(benchmark::State& state) {
    // Must come before inChild: otherwise each child would write the file again, and that work
    // would count in its time and memory.
    const fs::path file = generated();
    inChild(state, [&] {
        // Runs in the child, so each iteration pays for the initialisation too. The result of
        // ParseMDF becomes the exit status, where 0 means success.
        CXML::Initialise();
        XML_MDF mdf;
        return static_cast<int>(CXML(CData::DefaultShortName).ParseMDF(file.c_str(), &mdf));
    });
}
// Real time is needed because the work is done in a child, which the CPU time of this process does
// not show.
BENCHMARK(ParseMdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void WholeDataModel(benchmark::State& state) {
    generated();
    inChild(state, [&] {
        try {
            CData data(nullptr, (folder() / "pdu_api_root.xml").c_str());
            // The count must match the 1000 resources generated, so a model that loaded empty
            // cannot pass as a fast one. Status 2 means a wrong count, 3 an exception from the
            // construction.
            return data.Descriptions().mdf.resources.size() == 1000 ? 0 : 2;
        } catch (T_PDU_ERROR) {
            return 3;
        }
    });
}
BENCHMARK(WholeDataModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void XercesDomCount(benchmark::State& state) {
    const fs::path file = generated();
    inChild(state, [&] { return run("DOMCount", "-n", file); });
}
BENCHMARK(XercesDomCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void XmllintNoout(benchmark::State& state) {
    const fs::path file = generated();
    // With --noout xmllint does not print the tree, so writing it out is not part of the time.
    inChild(state, [&] { return run("xmllint", "--noout", file); });
}
BENCHMARK(XmllintNoout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

VORM_BENCHMARK_MAIN();
