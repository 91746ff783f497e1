/*
 * Checks the log against the real file it writes. Text sent while the log is closed is dropped,
 * opening it empties what an earlier log left, and a link at the file's place keeps it closed.
 * Both tests use the same path, so the second one removes the link it planted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Flaskor/FlaskorLog.h"
#include "Flaskor/tests/SimVustikRun.h"

namespace fs = std::filesystem;
using flaskor::FlaskorLog;

TEST(FlaskorLog, IsPrivateInTheLogFolderAndEmptiedWhenOpened) {
    {
        FlaskorLog log;
        log << "old text \n";
        EXPECT_FALSE(log.isOpen());
        log.openIfClosed();
        ASSERT_TRUE(log.isOpen());
        // true is written as 1. Bytes that form no valid UTF-8 become a question mark: ff, and c3
        // because x cannot follow it, while the pair c3 a9 passes unchanged.
        log << "first \n"
            << 300 << " " << true << " bad\xff\xc3x"
            << " \xc3\xa9t\xc3\xa9 \n";
        log.openIfClosed();  // stays open, nothing emptied
        log << "second \n";
        log.close();
        log << "dropped \n";
    }
    EXPECT_EQ(flaskortest::logFile(), flaskor::logFolder() / "Flaskor.logs");
    EXPECT_EQ(flaskortest::logText(), "first \n300 1 bad??x \xc3\xa9t\xc3\xa9 \nsecond \n");
    struct stat st {};
    ASSERT_EQ(::stat(flaskortest::logFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(flaskor::logFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    FlaskorLog again;
    again.openIfClosed();
    again << "new \n";
    EXPECT_EQ(flaskortest::logText(), "new \n");
}

TEST(FlaskorLog, NeverFollowsALinkInItsPlace) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "target", "precious");
    fs::create_directories(flaskor::logFolder());
    fs::remove(flaskortest::logFile());
    fs::create_symlink(dir / "target", flaskortest::logFile());
    FlaskorLog log;
    log.openIfClosed();
    EXPECT_FALSE(log.isOpen());
    log << "text \n";
    EXPECT_EQ(vormtest::readFile(dir / "target"), "precious");
    fs::remove(flaskortest::logFile());
}
