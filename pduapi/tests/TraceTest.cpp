/*
 * Checks the trace by the text that ends up in its file. A test opens a Trace on a path with
 * category flags, writes through it and compares the file after masking the time and thread
 * numbers. Lines can go in singly, as a TraceText group handed over by write, or collected by a
 * TraceCall until its scope ends; a line whose category is not in the flags is dropped. The last
 * value given to open picks between a plain file that is emptied and a dated one that is appended
 * to, and close decides whether an unload line ends it.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/Trace.h"
#include "pduapi/tests/Today.h"
#include "testsupport/TestEnv.h"

using namespace zorvpdu;
namespace fs = std::filesystem;

namespace {

// The file's lines with the prefix numbers replaced by "T".
std::string masked(const fs::path& file) {
    // Both numbers must have exactly eight digits; a prefix of another width stays in the text and
    // makes the comparison fail.
    return std::regex_replace(vormtest::readFile(file), std::regex(R"(\d{8} \(thr:\d{8}\) )"), "T ");
}

}  // namespace

TEST(TraceFile, DatedNamesCutTheFileNameAtItsFirstDot) {
    EXPECT_EQ(Trace::datedPath("/logs/pdu.trace.txt", 2025, 3, 14), "/logs/pdu_250314.txt");
    // The dot is looked for in the file name alone; a search over the whole path would cut this
    // one down to "/my".
    EXPECT_EQ(Trace::datedPath("/my.logs/pdu.trace.txt", 2025, 3, 14), "/my.logs/pdu_250314.txt");
    EXPECT_EQ(Trace::datedPath("/my.logs/pdu", 2001, 12, 1), "/my.logs/pdu_011201.txt");
    EXPECT_EQ(Trace::datedPath("log.txt", 2099, 1, 31), "log_990131.txt");
}

TEST(TraceFile, PlainFileIsEmptiedAndTracesTheDpduCategory) {
    vormtest::TempDir temp;
    const fs::path file = temp / "log.txt";
    vormtest::writeFile(file, "old content\n");
    {
        Trace trace;
        trace.open({file.string(), TraceDpdu, false, true});
        // The percent signs must arrive unchanged: the text is data and is never used as a format
        // string.
        trace.line(TraceDpdu, "value is %d and %s\n");
        trace.line(TraceSocket, "not traced\n");
        TraceText group(trace);
        // line starts a new prefixed line while piece continues the current one, so these four
        // calls make two lines in the file.
        group.line("--> start").piece(" more").piece("\n").line("second\n");
        trace.write(group);
        trace.close(true);
    }
    const std::string text = masked(file);
    // The match covers the entire file, so it also shows that the old content and the socket line
    // are absent.
    EXPECT_TRUE(std::regex_match(text, std::regex("--- PC 64 bits ---\n"
                                                  "T DPDU   value is %d and %s\n"
                                                  "T DPDU   --> start more\n"
                                                  "T DPDU   second\n"
                                                  "unload dll \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n")))
        << text;
}

TEST(TraceFile, DatedFileCollectsTheLoadsOfADay) {
    vormtest::TempDir temp;
    fs::create_directories(temp / "trace.d");
    const std::string logPath = (temp / "trace.d/pdu.trace.txt").string();
    // The second load appends to the first one's file. Only the second closes with true, so the
    // file holds two sessions and a single unload line.
    for (int load = 0; load < 2; ++load) {
        Trace trace;
        // 0x86 lets the socket and debug categories through but not DPDU.
        trace.open({logPath, 0x86, false, false});
        EXPECT_EQ(trace.path(), (temp / ("trace.d/pdu_" + zorvtest::today() + ".txt")).string());
        trace.line(TraceDpdu, "no DPDU line\n");
        trace.line(TraceSocket, "socket\n");
        trace.line(TraceDebug, "debug\n");
        trace.socketData(TraceSocket, "4200 1\n", true);
        // The last argument gives the direction, true for ">>" and false for "<<". Data is traced
        // up to its first line end, so "rest" is dropped.
        trace.socketData(TraceSocket, "4200 0 1\r\nrest", false);
        trace.close(load == 1);
    }
    const std::string text = masked(temp / ("trace.d/pdu_" + zorvtest::today() + ".txt"));
    const std::string session =
        "load dll \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
        "--- PC 32 bits ---\n"
        "T SOCKET socket\n"
        "T DEBUG  debug\n"
        "T SOCKET >>4200 1\n"
        "T SOCKET <<4200 0 1\n";
    EXPECT_TRUE(std::regex_match(text, std::regex(session + session + "unload dll .*\n"))) << text;
}

TEST(TraceFile, FlagsZeroWriteOnlyThePcLineAndAnUnopenablePathNothing) {
    vormtest::TempDir temp;
    {
        Trace trace;
        trace.open({(temp / "log.txt").string(), 0, false, true});
        trace.line(TraceDpdu, "no\n");
        trace.close(false);  // process exit: no unload line
    }
    EXPECT_EQ(vormtest::readFile(temp / "log.txt"), "--- PC 64 bits ---\n");
    Trace off;
    off.open({(temp / "missing/log.txt").string(), 7, false, true});
    // The folder is missing, so open fails quietly; line and close must then be harmless, as
    // callers do not check first.
    EXPECT_FALSE(off.isOpen());
    EXPECT_FALSE(off.passes(TraceDpdu));
    off.line(TraceDpdu, "nowhere\n");
    off.close(true);
}

TEST(TraceFile, GroupsOfConcurrentThreadsNeverInterleave) {
    vormtest::TempDir temp;
    const fs::path file = temp / "log.txt";
    {
        Trace trace;
        trace.open({file.string(), TraceDpdu, false, true});
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&trace, t] {
                for (int g = 0; g < 200; ++g) {
                    // The group belongs to one thread and is built there; the Trace is what the
                    // threads share, and write has to put all four lines in as one block.
                    TraceText group(trace);
                    for (int l = 0; l < 4; ++l)
                        group.line("thread " + std::to_string(t) + " line " + std::to_string(l)).piece("\n");
                    trace.write(group);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        trace.close(false);
    }
    const std::string text = masked(file);
    // The back-reference \1 demands the same thread number in all four lines. A line of another
    // thread in between breaks the match, and the count falls below 8 * 200 = 1600.
    std::regex group(
        "T DPDU   thread (\\d) line 0\nT DPDU   thread \\1 line 1\nT DPDU   thread \\1 line 2\n"
        "T DPDU   thread \\1 line 3\n");
    std::size_t groups = std::distance(std::sregex_iterator(text.begin(), text.end(), group), std::sregex_iterator());
    EXPECT_EQ(groups, 8u * 200u);
}

// The lines of one call reach the file together when it ends, a nested call (a callback calling
// back) first writing what its outer call collected; lines outside a call are written at once.
TEST(TraceFile, ACallsLinesAreInTheFileWhenItEndsInTheirOrder) {
    vormtest::TempDir temp;
    const fs::path file = temp / "log.txt";
    // Stays open during the comparisons, so they see what has really been written by then and not
    // what close would add.
    Trace trace;
    trace.open({file.string(), TraceDpdu | TraceSocket, false, true});
    const std::string first = "--- PC 64 bits ---\n";
    trace.line(TraceDpdu, "outside\n");
    EXPECT_EQ(masked(file), first + "T DPDU   outside\n");
    {
        TraceCall outer;
        trace.line(TraceDpdu, "--> outer\n");
        trace.line(TraceSocket, ">>SIMU,420c\n");
        EXPECT_EQ(masked(file), first + "T DPDU   outside\n") << "collected until the call ends";
        {
            // Opening the nested call is what writes the outer call's lines, before the nested one
            // has traced anything.
            TraceCall nested;
            EXPECT_EQ(masked(file), first + "T DPDU   outside\nT DPDU   --> outer\nT SOCKET >>SIMU,420c\n");
            trace.line(TraceDpdu, "--> nested\n");
            trace.line(TraceDpdu, "<-- nested\n");
        }
        trace.line(TraceDpdu, "<-- outer\n");
    }
    EXPECT_EQ(masked(file), first +
                                "T DPDU   outside\nT DPDU   --> outer\nT SOCKET >>SIMU,420c\n"
                                "T DPDU   --> nested\nT DPDU   <-- nested\nT DPDU   <-- outer\n");
    trace.close(false);
}
