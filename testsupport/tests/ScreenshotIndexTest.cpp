// The screenshot index that test programs running side by side rewrite in one folder.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

std::string readIndex(const std::filesystem::path& folder) { return vormtest::readFile(folder / "index.html"); }

// Each writer saves a picture, then rewrites the index: whatever it reads back afterwards is
// whole and names its picture, and so does the index that is left at the end.
TEST(ScreenshotIndex, WritersSideBySideNeverLeaveAPictureOutOrTheFileCutShort) {
    vormtest::TempDir folder;
    constexpr int writers = 4, rounds = 40;
    std::atomic<int> cutShort{0}, leftOut{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                const std::string picture = "w" + std::to_string(w) + "-" + std::to_string(r) + ".png";
                std::ofstream(folder / picture) << "png";
                vormtest::writeScreenshotIndex(QString::fromStdString(folder.path().string()));
                const std::string index = readIndex(folder.path());
                if (index.size() < 8 || index.compare(index.size() - 8, 8, "</html>\n") != 0) ++cutShort;
                else if (index.find("<img src=\"" + picture + "\">") == std::string::npos) ++leftOut;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(cutShort, 0);
    EXPECT_EQ(leftOut, 0);
    const std::string index = readIndex(folder.path());
    for (int w = 0; w < writers; ++w)
        for (int r = 0; r < rounds; ++r)
            EXPECT_NE(index.find("w" + std::to_string(w) + "-" + std::to_string(r) + ".png"), std::string::npos);
}

}  // namespace
