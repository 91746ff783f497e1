// The local server's standard error while the library waits for it: its lines in the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "pduapi/ServerWords.h"
#include "pduapi/Trace.h"
#include "testsupport/TestEnv.h"

using namespace zorvpdu;
using std::chrono::milliseconds;

namespace {

// A trace at the default flags in a temp folder, and what a program says to it.
struct TracedWords {
    TracedWords() { trace.open({file.string(), TraceDpdu, false, true}); }
    // The trace, each line's prefix as "T ".
    std::string text() const {
        return std::regex_replace(vormtest::readFile(file), std::regex(R"(\d{8} \(thr:\d{8}\) )"), "T ");
    }
    vormtest::TempDir temp;
    const std::filesystem::path file = temp / "log.txt";
    Trace trace;
    ServerWords words{trace};
};

}  // namespace

TEST(ServerWords, EachLineGoesToTheTraceWholeCleanAndBoundedThenTheEnd) {
    TracedWords t;
    ServerWords& words = t.words;
    const auto text = [&] { return t.text(); };
    ASSERT_GE(words.writeEnd(), 0);
    const int program = ::dup(words.writeEnd());  // the program's copy
    words.started(true);
    const std::string said = "ZORV_EMB: cannot listen\nbad \xff byte\tand\r\n" + std::string(1500, 'x') +
                             "\n\xc3\xa9" + std::string(ServerWords::MaxLine, 'y') + "\nno line end";
    ASSERT_EQ(::write(program, said.data(), said.size()), static_cast<ssize_t>(said.size()));
    ::close(program);
    ASSERT_TRUE(vormtest::waitFor([&] {
        words.relay(milliseconds(10));
        return text().find("ended") != std::string::npos;
    })) << text();
    words.relay(milliseconds(10));
    EXPECT_EQ(text(), "--- PC 64 bits ---\n"
                      "T DPDU   launchClient ZORV_EMB: cannot listen\n"
                      "T DPDU   launchClient bad \xef\xbf\xbd byte\tand \n"
                      "T DPDU   launchClient " + std::string(ServerWords::MaxLine, 'x') + "\n"
                      "T DPDU   launchClient \xc3\xa9" + std::string(ServerWords::MaxLine - 2, 'y') + "\n"
                      "T DPDU   launchClient no line end\n"
                      "T DPDU   launchClient ZORV_EMB ended\n");
}

TEST(ServerWords, WithoutAProgramOnlyWaits) {
    TracedWords t;
    ServerWords& words = t.words;
    const std::filesystem::path& file = t.file;
    words.started(false);
    EXPECT_EQ(words.writeEnd(), -1);
    const auto start = std::chrono::steady_clock::now();
    words.relay(milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
    EXPECT_EQ(vormtest::readFile(file), "--- PC 64 bits ---\n");
}

// A start that failed wrote why on the pipe (no program holds it): the words are traced at once,
// without an end line.
TEST(ServerWords, WhatAFailedStartSaidIsTracedAtOnce) {
    TracedWords t;
    ServerWords& words = t.words;
    ASSERT_GE(words.writeEnd(), 0);
    const std::string said = "ZORV_EMB: cannot run /x/ZORV_EMB: No such file or directory\n";
    ASSERT_EQ(::write(words.writeEnd(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
    words.started(false);
    EXPECT_EQ(t.text(), "--- PC 64 bits ---\nT DPDU   launchClient " + said);
}

// A program that floods its standard error: it is drained so that it never blocks, but only its
// first lines reach the trace, so that the log stays small and the wait is not slowed by it.
TEST(ServerWords, AFloodIsDrainedWhileOnlyItsFirstLinesAreTraced) {
    TracedWords t;
    ServerWords& words = t.words;
    const std::filesystem::path& file = t.file;
    ASSERT_GE(words.writeEnd(), 0);
    const int program = ::dup(words.writeEnd());
    words.started(true);
    constexpr int Lines = 20000;
    std::thread flood([program] {
        for (int i = 0; i < Lines; ++i) {
            const std::string line = "flood " + std::to_string(i) + "\n";
            if (::write(program, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
        ::close(program);
    });
    const bool ended = vormtest::waitFor([&] {
        words.relay(milliseconds(10));
        return vormtest::readFile(file).find("launchClient ZORV_EMB ended\n") != std::string::npos;
    });
    flood.join();
    ASSERT_TRUE(ended);
    const std::string text = vormtest::readFile(file);
    std::size_t traced = 0;
    for (std::size_t at = 0; (at = text.find("launchClient flood ", at)) != std::string::npos; ++at) ++traced;
    EXPECT_EQ(traced, ServerWords::MaxLines);
    EXPECT_NE(text.find("launchClient flood " + std::to_string(ServerWords::MaxLines - 1) + "\n"), std::string::npos);
    EXPECT_NE(text.find("launchClient (further lines not traced)\n"), std::string::npos) << text.substr(0, 2000);
}
