// "RunSequence" inside the process, as far as gathering its documents: what a stored DDP
// container that cannot be used answers, and that the stored OTX document of its name is then
// not run in its place.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/tests/ControllerHarness.h"
#include "RuntimeLibrary/tests/ForwardingStore.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tools/DdpContainer.h"
#include "outside/VormFileStore/FileStoreConstants.h"

namespace fs = Vorm::Fs;
using vormtools::ddpEntry;
using vormtools::ddpHeader;

namespace {

void storeFile(const std::shared_ptr<fs::FileStore>& store, const std::string& name, const std::string& type,
               const std::string& format, const std::string& bytes) {
    std::istringstream in(bytes);
    Vorm::FsHelper::StoreFile(store, fs::FileDetails(name, type), fs::Caches::DEFAULT, format, in);
}

TEST(SequenceRun, AStoredContainerThatCannotBeUsedFailsTheRunWithItsOwnReason) {
    const std::string otx = "<otx/>";  // never run: each run fails before
    const std::string longName = std::string(100, '+') + ".bin";  // spelled "%2B" by the store: too long
    const std::string withFlash = ddpHeader() + ddpEntry("main", "OTX", otx) + ddpEntry("app.bin", "FLASH", "flash");
    const struct {
        const char* what;
        std::string container;  // empty: none is stored
        bool fullDisk;
        std::string failure;  // the start of the answer
    } cases[] = {
        {"an entry meets a full disk", withFlash, true, "Fail: Write failed: No space left on device"},
        {"an entry's name is too long for the store",
         ddpHeader() + ddpEntry("main", "OTX", otx) + ddpEntry("a.bin", "FLASH", "a") + ddpEntry(longName, "FLASH", "x"),
         false, "Fail: Name too long for the file store: ++++"},
        {"a version the reader refuses", ddpHeader(11) + ddpEntry("main", "OTX", otx), false,
         "Fail: Unsupported DDP version: 11"},
        {"no container: the OTX document is looked for", "", false, "Fail: File not found: c (category OTX)"},
    };
    for (const bool otxStored : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (otxStored ? ", an OTX document of its name stored" : ""));
            if (otxStored && c.container.empty()) continue;  // the fall-back would run it
            vormtest::TestStore t;
            if (!c.container.empty()) storeFile(t.store(), "c", "DDP", fs::Formats::DDP, c.container);
            if (otxStored) storeFile(t.store(), "c", "OTX", fs::Formats::DEFAULTENC, otx);
            vormtest::ControllerHarness h(c.fullDisk ? std::make_shared<vormtest::FullDiskStore>(t.store(), 0, false)
                                                     : t.store());
            const std::string answer =
                h.call(*h.sequences, "RunSequence", vormtest::mapOf({{"sequenceId", COtxString("c")}}));
            EXPECT_EQ(answer.rfind(c.failure, 0), 0u) << answer;
            EXPECT_FALSE(h.sequences->IsSequenceRunning());
        }
    }
}

}  // namespace
