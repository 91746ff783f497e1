// The transfer manager with the real flashware library, on both decoding paths (in memory, and
// through files when the stored file is above the size switch), onto a plain folder as volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "KydExtension/TransferManager.h"
#include "KydExtension/tests/FolderDevice.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

using kydtest::FolderDevice;

std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), folder).string()] = vormtest::readFile(entry.path());
    return tree;
}

TEST(TransferManager, BothDecodingPathsWriteTheSameTree) {
    quendatest::installKeys();
    const fs::path cache = kyd::ExternalCacheFolder();
    fs::remove_all(cache);
    const std::string inner = fstest::makeZip({{"top.bin", fstest::sample(5000, 7)}, {"a/b/c.txt", "c"}});
    const std::string stored = quendatest::seal(fstest::makeZip({{"inner.zip", inner}}));
    fs::create_directories(cache / "FILE");
    vormtest::writeFile(cache / "FILE" / "fw", stored);
    vormtest::writeFile(cache / "FILE" / "bad", std::string(4096, 'x'));
    const std::map<std::string, std::string> expected = {{"top.bin", fstest::sample(5000, 7)}, {"a/b/c.txt", "c"}};

    for (const std::uint64_t limit : {kyd::CTransferManager::InMemoryLimit, std::uint64_t{0}}) {
        vormtest::TempDir volume;
        FolderDevice device(volume.path().string());
        kyd::CTransferManager manager(&device, quendatest::entries(), limit);
        EXPECT_TRUE(manager.performsTransferToUSBDevice("fw")) << limit;
        EXPECT_EQ(treeOf(volume.path()), expected) << limit;
        EXPECT_FALSE(manager.performsTransferToUSBDevice("bad")) << limit;
        EXPECT_FALSE(manager.performsTransferToUSBDevice("none")) << limit;
        // Only the stored files are left in the cache.
        std::size_t entries = 0;
        for (const auto& entry : fs::recursive_directory_iterator(cache)) entries += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(entries, 2u) << limit;
    }
    kyd::CTransferManager noDevice(nullptr, quendatest::entries());
    EXPECT_FALSE(noDevice.performsTransferToUSBDevice("fw"));
}

TEST(TransferManager, MostlyErasedFlashImagesTransferWhole) {
    // 4 KiB of data, the rest of 20 MiB erased: about 800:1, in the inner archive (deflated), and
    // in the first entry (an inner archive holding it stored).
    quendatest::installKeys();
    const fs::path cache = kyd::ExternalCacheFolder();
    fs::remove_all(cache);
    const std::string image = quendatest::erasedImage(20 << 20, 4 << 10);
    const std::string inner = fstest::makeZip({{"deflated.bin", image}, {"stored.bin", image, true}});
    fs::create_directories(cache / "FILE");
    vormtest::writeFile(cache / "FILE" / "fw", quendatest::seal(fstest::makeZip({{"inner.zip", inner}})));
    vormtest::TempDir volume;
    FolderDevice device(volume.path().string());
    kyd::CTransferManager manager(&device, quendatest::entries());
    EXPECT_TRUE(manager.performsTransferToUSBDevice("fw"));
    const auto tree = treeOf(volume.path());
    EXPECT_EQ(tree.size(), 2u);
    for (const char* name : {"deflated.bin", "stored.bin"}) EXPECT_TRUE(tree.count(name) && tree.at(name) == image) << name;
}

}  // namespace
