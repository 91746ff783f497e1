// Vorm::DDPSequenceData on a store over a temp folder.
#include "RuntimeLibrary/DDPSequenceData.h"

#include <gtest/gtest.h>

#include <sstream>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/tests/TestStore.h"
#include "RuntimeLibrary/tools/DdpContainer.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

namespace fs = Vorm::Fs;
using vormtools::ddpEntry;
using vormtools::ddpHeader;

namespace {

// Exercises the unpacking that constructing a DDPSequenceData performs on a container already in
// the store. A test builds container bytes from ddpHeader and ddpEntry, stores them through the
// fixture, constructs the data object, then checks two outcomes: the streams it offers by type,
// and the files it has added to the store. The container must be stored before construction,
// because the constructor looks it up by name. The fixture's helpers read the store back through
// its public calls, so the checks also cover format and metadata.
class DDPSequenceDataTest : public ::testing::Test {
protected:
    void storeContainer(const std::string& name, const std::string& bytes) {
        std::istringstream in(bytes);
        Vorm::FsHelper::StoreFile(t_.store(), fs::FileDetails(name, "DDP"), fs::Caches::DEFAULT, fs::Formats::DDP, in);
    }
    std::string stored(const std::string& name, const std::string& category) {
        return fstest::readAll(*Vorm::FsHelper::GetInputStream(t_.store(), fs::FileDetails(name, category), ""));
    }
    // The format is read from the metadata map with at(), so a file whose metadata lacks that key
    // throws instead of yielding an empty string.
    std::string formatOf(const std::string& name, const std::string& category) {
        return t_.store()
            ->GetMetaData(fs::FileDetails(name, category), "")
            .Map()
            .at(COtxString(fs::MetaData::FORMAT))
            .String();
    }
    // Keeps the order in which ListFiles returns the files. The expected lists are compared
    // element by element, so they rely on that order, with uppercase categories ahead of lowercase
    // ones.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& f : t_.store()->ListFiles(fs::Caches::ANY, fs::Categories::ANY))
            names.push_back(f.Cache() + "/" + f.Category() + "/" + f.Name());
        return names;
    }

    // GoogleTest builds a new fixture for each test, so no test sees files stored by another.
    vormtest::TestStore t_;
};

TEST_F(DDPSequenceDataTest, KeepsSequenceEntriesAndStoresTheOthers) {
    const std::string pdx(300, '\x7F');
    storeContainer("seq", ddpHeader() + ddpEntry("main", "OTX", "<otx/>") + ddpEntry("flash", "ODX-F", "<odxf/>") +
                              ddpEntry("ctx", "CONTEXT", R"({"a":1})") + ddpEntry("pkg.pdx", "PDX", pdx) +
                              ddpEntry("lower", "otx", "stored") + ddpEntry("inner", "DDP", "plain ddp") +
                              ddpEntry("../../up", "a/../b", "hostile") + ddpEntry("empty", "BIN", ""));
    Vorm::DDPSequenceData data(t_.store(), "seq");

    auto otx = data.GetStream("OTX");
    ASSERT_TRUE(otx);
    EXPECT_EQ(fstest::readAll(*otx), "<otx/>");
    EXPECT_EQ(data.GetStream("OTX"), otx);  // the same stream each time
    EXPECT_EQ(fstest::readAll(*data.GetStream("ODX-F")), "<odxf/>");
    EXPECT_EQ(fstest::readAll(*data.GetStream("CONTEXT")), R"({"a":1})");
    // Types match whole: the ODX-F entry does not answer a request for ODX, and an absent type
    // gives a null stream.
    EXPECT_FALSE(data.GetStream("ODX"));

    // The container itself stays listed. The OTX, ODX-F and CONTEXT entries are absent, while
    // lowercase otx counts as another type and is stored as a file.
    EXPECT_EQ(storedNames(),
              (std::vector<std::string>{"external/BIN/empty", "external/DDP/inner", "external/DDP/seq",
                                        "external/PDX/pkg.pdx", "external/a/../b/../../up", "external/otx/lower"}));
    EXPECT_EQ(stored("pkg.pdx", "PDX"), pdx);
    EXPECT_EQ(formatOf("pkg.pdx", "PDX"), fs::Formats::DEFAULTENC);
    EXPECT_EQ(t_.store()->GetMetaData(fs::FileDetails("pkg.pdx", "PDX"), "").Map().at(COtxString("userMetaData")),
              COtxMap());
    // Each names the container whose entry it is.
    for (const auto& f : t_.store()->ListFiles(fs::Caches::ANY, fs::Categories::ANY))
        EXPECT_EQ(Vorm::FsHelper::ContainerOf(f.GetMetaData()), f.Name() == "seq" ? "" : "seq") << f.Name();
    // OpenInput returns the bytes as they lie in the store, whereas GetInputStream, used by
    // stored(), undoes the encoding.
    EXPECT_NE(fstest::readAll(*t_.store()->OpenInput(fs::FileDetails("pkg.pdx", "PDX"), "")), pdx);  // encrypted
    EXPECT_EQ(stored("inner", "DDP"), "plain ddp");
    EXPECT_EQ(formatOf("inner", "DDP"), fs::Formats::NONE);
    EXPECT_EQ(stored("lower", "otx"), "stored");
    EXPECT_EQ(stored("../../up", "a/../b"), "hostile");
    EXPECT_EQ(stored("empty", "BIN"), "");
    // With start position 0, rfind can match only at the beginning, so this is a prefix test.
    for (const auto& path : t_.filesOnDisk()) EXPECT_EQ(path.rfind("external/", 0), 0u) << path;
}

// Entry b comes first in the container, yet a wins because its key sorts lower.
TEST_F(DDPSequenceDataTest, FirstEntryOfATypeInKeyOrder) {
    storeContainer("two", ddpHeader() + ddpEntry("b", "OTX", "from b") + ddpEntry("a", "OTX", "from a"));
    Vorm::DDPSequenceData data(t_.store(), "two");
    EXPECT_EQ(fstest::readAll(*data.GetStream("OTX")), "from a");
}

TEST_F(DDPSequenceDataTest, RefusedContainersStoreNothing) {
    // Duplicates are judged by the joined name:type key, so a:b with c and a with b:c collide as
    // a:b:c. Entry numbers start at 1 and count every entry: the OTX entry is number 2, which
    // leaves x:PDX at 1, 3 and 4.
    const struct {
        std::string bytes;
        const char* error;
    } cases[] = {
        {ddpHeader(11) + ddpEntry("x", "PDX", "data"), "Unsupported DDP version: 11"},
        {ddpHeader(12, "ddp") + ddpEntry("x", "PDX", "data"), "Unrecognised file type: ddp"},
        {"not json|" + ddpEntry("x", "PDX", "data"), "Invalid DDP header"},
        {ddpHeader() + ddpEntry("x", "PDX", "1") + ddpEntry("o", "OTX", "<otx/>") + ddpEntry("x", "PDX", "2") +
             ddpEntry("x", "PDX", "3"),
         "The DDP container \"bad\" holds the entry x:PDX more than once: entries 1, 3 and 4"},
        {ddpHeader() + ddpEntry("a:b", "c", "1") + ddpEntry("a", "b:c", "2"),
         "The DDP container \"bad\" holds the entry a:b:c more than once: entries 1 and 2"},
    };
    for (const auto& c : cases) {
        storeContainer("bad", c.bytes);
        try {
            Vorm::DDPSequenceData data(t_.store(), "bad");
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The container alone remains, even where a storable entry precedes the duplicate, so
        // refusal must come before anything is stored.
        EXPECT_EQ(storedNames(), (std::vector<std::string>{"external/DDP/bad"}));
    }
    EXPECT_THROW(Vorm::DDPSequenceData(t_.store(), "missing"), std::runtime_error);
}

}  // namespace
