// The store side: caches, files, metadata, listing, hostile names, atomic replacement and the
// routing of format descriptors to the stream factory.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/LocalFileStore.h"
#include "outside/VormFileStore/tests/GzipOnlyFactory.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;
using fstest::GzipOnlyFactory;
namespace fs = std::filesystem;

namespace {

// The number tells two calls apart, so a comparison shows which of several SetMetaData calls took
// effect.
COtxValue metaMap(const std::string& format, int64_t n) {
    OTX::ValueMap user;
    user[COtxString("n")] = COtxInt(n);
    OTX::ValueMap m;
    m[COtxString(MetaData::FORMAT)] = COtxString(format);
    m[COtxString("userMetaData")] = COtxMap(user);
    return COtxMap(m);
}

// Each test gets its own folder and store with two caches. "external" is the default, so an empty
// cache name in save and load means that one.
class FileStoreTest : public ::testing::Test {
protected:
    // SetDefaultCache throws for a name that is not yet added, so it comes last. Listings follow
    // the order of the AddCache calls, and the tests count on "offline" being first.
    void SetUp() override {
        factory = std::make_shared<GzipOnlyFactory>();
        store = CreateFileStoreObject(factory, nullptr);
        store->AddCache("offline", (root / "caches/offline").string());
        store->AddCache("external", (root / "caches/external").string());
        store->SetDefaultCache("external");
    }

    // An empty format stores the bytes as they are. The explicit close commits the file and lets a
    // failure reach the test as an exception.
    void save(const FileDetails& d, const std::string& data, const std::string& cache = "",
              const std::string& format = "") {
        auto out = store->EncodeOutput(store->OpenOutput(d, cache), format);
        out->write(data.data(), static_cast<std::streamsize>(data.size()));
        CloseStream(*out);
    }
    // The format has to be the one given to save, because neither helper records it in the
    // metadata.
    std::string load(const FileDetails& d, const std::string& cache = "", const std::string& format = "") {
        auto in = store->DecodeInput(store->OpenInput(d, cache), format);
        return fstest::readAll(*in);
    }

    // Declared first and so destroyed last: the store is gone before its folders are.
    vormtest::TempDir root;
    std::shared_ptr<GzipOnlyFactory> factory;
    std::shared_ptr<FileStore> store;
};

TEST_F(FileStoreTest, Caches) {
    // The order is that of adding; sorted by name, "external" would come first.
    EXPECT_EQ(store->ListCaches(), (std::vector<std::string>{"offline", "external"}));
    EXPECT_TRUE(fs::is_directory(root / "caches/offline"));
    EXPECT_GT(store->GetFreeSpace("offline"), 0);
    // "" is the default cache; other writers on the disk may move the figure between the calls.
    EXPECT_NEAR(static_cast<double>(store->GetFreeSpace("")), static_cast<double>(store->GetFreeSpace("external")),
                256.0 * 1024 * 1024);

    // An empty name stands for the default cache, and * and ? are wildcards in ListFiles, so none
    // of these can name a cache. They give invalid_argument, while an unknown name gives
    // runtime_error.
    for (const char* bad : {"", "*", "a?b"})
        EXPECT_THROW(store->AddCache(bad, (root / "x").string()), std::invalid_argument);
    EXPECT_THROW(store->SetDefaultCache("missing"), std::runtime_error);
    EXPECT_THROW(store->RemoveCache("external"), std::runtime_error);  // the default
    EXPECT_THROW(store->RemoveCache("missing"), std::runtime_error);
    EXPECT_THROW(store->GetFreeSpace("missing"), std::runtime_error);

    // A cache name is only a name: "caches/x" with a backslash folder is fine.
    store->AddCache("caches/x", (root / "third").string() + "\\sub");
    // The backslash was taken as a folder separator, and AddCache created both levels.
    EXPECT_TRUE(fs::is_directory(root / "third/sub"));
    save(FileDetails("f", "C"), "in offline", "offline");
    // Allowed because "offline" is not the default. Only the registration goes, so the name stops
    // working until the same folder is added again below.
    store->RemoveCache("offline");
    EXPECT_EQ(store->ListCaches(), (std::vector<std::string>{"external", "caches/x"}));
    EXPECT_THROW(store->OpenInput(FileDetails("f", "C"), "offline"), std::runtime_error);
    store->AddCache("offline", (root / "caches/offline").string());  // files stayed
    EXPECT_EQ(load(FileDetails("f", "C"), "offline"), "in offline");

    // Without a default cache an empty name cannot be resolved, and the caller gets a message that
    // says so.
    auto bare = CreateFileStoreObject(nullptr, nullptr);
    try {
        bare->OpenInput(FileDetails("f", "C"), "");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No default cache is set");
    }
    // Two null arguments were accepted above, so it is the cache factory that is refused here.
    EXPECT_THROW(CreateFileStoreObject(nullptr, std::make_shared<IFileStoreCacheFactory>()), std::invalid_argument);
}

TEST_F(FileStoreTest, SaveLoadListDeleteAndMetadata) {
    const FileDetails a("a.otx", "OTX"), b("b.odx", "ODX"), c("c.otx", "OTX");
    save(a, "alpha");
    save(b, fstest::sample(100000, 1), "offline");
    // An empty file is still a file: it loads as "" and is listed below.
    save(c, "");
    EXPECT_EQ(load(a), "alpha");
    EXPECT_EQ(load(c, "external"), "");

    // A stored file without metadata gives an empty map; a file that does not exist throws, as
    // checked after the delete.
    EXPECT_EQ(store->GetMetaData(a, ""), COtxMap());  // none set yet
    store->SetMetaData(metaMap("DEFAULT", 1), a, "");
    store->SetMetaData(metaMap("NONE", 2), a, "");  // the last one counts
    EXPECT_EQ(store->GetMetaData(a, ""), metaMap("NONE", 2));

    auto all = store->ListFiles(Caches::ANY, Categories::ANY);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Name(), "b.odx");  // cache order: offline first
    EXPECT_EQ(all[0].Cache(), "offline");
    EXPECT_EQ(all[1].Name(), "a.otx");
    EXPECT_EQ(all[1].GetMetaData(), metaMap("NONE", 2));
    EXPECT_EQ(all[2].Name(), "c.otx");
    EXPECT_EQ(all[2].GetMetaData(), COtxMap());
    // An empty cache name searches the default cache only, which holds a.otx and c.otx. "*" takes
    // in both caches, and "O?X" matches OTX as well as ODX, hence 3.
    EXPECT_EQ(store->ListFiles("", "OTX").size(), 2u);
    EXPECT_EQ(store->ListFiles("*", "O?X").size(), 3u);
    EXPECT_EQ(store->ListFiles("off*", "*").size(), 1u);
    EXPECT_TRUE(store->ListFiles("external", "ODX").empty());

    store->DeleteFile(a, "");
    EXPECT_THROW(store->OpenInput(a, ""), std::runtime_error);
    EXPECT_THROW(store->GetMetaData(a, ""), std::runtime_error);
    try {
        store->DeleteFile(a, "");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File not found: a.otx (category OTX)");
    }
    EXPECT_EQ(store->ListFiles("*", "*").size(), 2u);

    // Metadata may come before the content is complete, and the file lists once it is.
    auto out = store->OpenOutput(FileDetails("late", "OTX"), "");
    store->SetMetaData(metaMap("NONE", 3), FileDetails("late", "OTX"), "");
    // Still only c.otx, since a.otx was deleted and "late" has metadata but no finished content.
    EXPECT_EQ(store->ListFiles("", "OTX").size(), 1u);
    *out << "late";
    // Releasing the stream without closing it completes the file too.
    out.reset();
    EXPECT_EQ(store->ListFiles("", "OTX").size(), 2u);
    EXPECT_EQ(store->GetMetaData(FileDetails("late", "OTX"), ""), metaMap("NONE", 3));

    std::ostringstream copy;
    EXPECT_EQ(store->Copy(*store->OpenInput(FileDetails("late", "OTX"), ""), copy), 4);
    EXPECT_EQ(copy.str(), "late");
}

TEST_F(FileStoreTest, HostileNamesStayInsideTheCacheAndRoundTrip) {
    // Besides path tricks, the list has the prefixes of the store's own entries (".meta-",
    // ".tmp-"), a name that looks already escaped ("%2F") and a wildcard. The name with a zero
    // byte needs its length given, or it would end at "nul".
    const std::string names[] = {
        "..", "../../escape", "/etc/passwd", "a/b\\c", std::string("nul\0x", 5), ".meta-x", ".tmp-y", "", "%2F", "*"};
    std::set<FileDetails> expected;
    for (const auto& name : names) {
        for (const auto& category : {std::string(".."), std::string("/abs"), std::string("OTX")}) {
            const FileDetails d(name, category);
            // Content and metadata both carry the name, so two names that landed on the same entry
            // would show up as a wrong value. Ten names in three categories make 30 files.
            save(d, name + "|" + category);
            store->SetMetaData(COtxString(name), d, "");
            expected.insert(d);
        }
    }
    std::set<FileDetails> listed;
    for (const auto& f : store->ListFiles("external", "*")) {
        listed.insert(f);
        EXPECT_EQ(f.GetMetaData(), COtxString(f.Name()));
        EXPECT_EQ(load(f), f.Name() + "|" + f.Category());
    }
    EXPECT_EQ(listed, expected);
    // The plain file of each stored file is inside the cache and holds its bytes.
    const std::string cacheFolder = (root / "caches/external/").string();
    for (const auto& d : expected) {
        const std::string plain = store->PlainFile(d, "external");
        // Searching backwards from position 0 finds the prefix only at the very start. The slash
        // at the end of cacheFolder keeps a sibling folder such as "external2" from passing.
        EXPECT_EQ(plain.rfind(cacheFolder, 0), 0u) << plain;
        EXPECT_EQ(vormtest::readFile(plain), d.Name() + "|" + d.Category());
    }
    // PlainFile throws while the file is not stored. Once saved, a harmless name and category
    // appear unchanged in the path.
    EXPECT_THROW(store->PlainFile(FileDetails("N", "C"), "external"), std::runtime_error);
    save(FileDetails("N", "C"), "plain");
    EXPECT_EQ(store->PlainFile(FileDetails("N", "C"), "external"), cacheFolder + "C/N");
    store->DeleteFile(FileDetails("N", "C"), "");
    // Nothing outside the cache folder.
    for (auto& e : fs::recursive_directory_iterator(root.path()))
        if (e.is_regular_file()) {
            // Nothing was saved to "offline" in this test, so every regular file below the root
            // has to be in "external".
            EXPECT_EQ(e.path().string().rfind((root / "caches/external/").string(), 0), 0u) << e.path();
        }
    for (const auto& d : expected) store->DeleteFile(d, "");
    EXPECT_TRUE(store->ListFiles("*", "*").empty());
}

TEST_F(FileStoreTest, ReplacementIsAllOrNothing) {
    const FileDetails d("f", "OTX");
    save(d, "old content");
    // Opened before any replacement, and read only after the new content is in place.
    auto reader = store->OpenInput(d, "");

    auto out = store->OpenOutput(d, "");
    *out << "new";
    EXPECT_EQ(load(d), "old content");  // not complete yet
    // The abort has to come before the release, because releasing an open stream would commit
    // "new".
    AbortStream(*out);
    out.reset();
    EXPECT_EQ(load(d), "old content");

    // An encoder that fails (its target write fails) leaves the old file.
    auto failing = store->EncodeOutput(store->OpenOutput(d, ""), Formats::GZIP);
    *failing << "abc";
    // The abort is given to the encoder on top and must reach the store's stream below it, or the
    // old file would be replaced.
    AbortStream(*failing);
    failing.reset();
    EXPECT_EQ(load(d), "old content");

    save(d, "new content");
    EXPECT_EQ(load(d), "new content");
    EXPECT_EQ(fstest::readAll(*reader), "old content");  // an open reader keeps what it opened

    // No temporary files are left in the category folder.
    for (auto& e : fs::directory_iterator(root / "caches/external/OTX"))
        EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << e.path();
}

TEST_F(FileStoreTest, FormatDescriptorsAndTheFactory) {
    // Text after the first colon is dropped for NONE, DEFAULT and GZIP, so "DEFAULT:ENC:ZIP" is
    // stored like "DEFAULT". "ENC:ZIP" and "XENC:ZIP" stay whole, and an empty descriptor counts
    // as NONE.
    const struct {
        const char* descriptor;
        std::string storage;
    } cases[] = {{"", Formats::NONE},
                 {"NONE", Formats::NONE},
                 {"NONE:ZIP", Formats::NONE},
                 {"DEFAULT", Formats::DEFAULTENC},
                 {"DEFAULT:ZIP", Formats::DEFAULTENC},
                 {"DEFAULT:ENC:ZIP", Formats::DEFAULTENC},
                 {"IDEA:ZIP", Formats::IDEAENC},
                 {"ENC:ZIP", "ENC:ZIP"},
                 {"XENC:ZIP", "XENC:ZIP"},
                 {"PDX", Formats::PDX},
                 {"ZIP", "ZIP"},
                 {"GZIP:label", Formats::GZIP}};
    for (const auto& c : cases) EXPECT_EQ(LocalFileStore::StorageFormat(c.descriptor), c.storage) << c.descriptor;

    auto in = fstest::input("x");
    // This compares pointers: the very same stream object comes back, with no wrapper around it.
    EXPECT_EQ(store->DecodeInput(in, ""), in);  // unchanged, the factory not asked
    EXPECT_EQ(store->DecodeInput(in, "NONE:whatever"), in);
    EXPECT_TRUE(factory->asked.empty());

    const FileDetails d("z", "OTX");
    const std::string data = fstest::sample(20000, 2, true);
    save(d, data, "", "GZIP:caller label");
    // The factory is given the storage format without the caller's label, and is asked once for
    // one save.
    EXPECT_EQ(factory->asked, (std::vector<std::string>{"GZIP"}));
    // Fewer bytes on disk than in the data show that the encoder really was in the chain.
    EXPECT_LT(fs::file_size(root / "caches/external/OTX/z"), data.size());
    EXPECT_EQ(load(d, "", "GZIP:caller label"), data);
    EXPECT_THROW(store->DecodeInput(in, "ENC:ZIP"), std::runtime_error);
    // The factory notes a format before refusing it, so the whole descriptor can be seen here.
    EXPECT_EQ(factory->asked.back(), "ENC:ZIP");
}

TEST_F(FileStoreTest, ManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread has its own category, so no two write the same file, but four threads share each
    // cache. No format is given, which keeps the factory and its unlocked list out of the threads.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < 20; ++i) {
                    const FileDetails d("file" + std::to_string(i), "T" + std::to_string(t));
                    const std::string data =
                        fstest::sample(1000 + static_cast<size_t>(i), static_cast<unsigned>(t * 100 + i));
                    save(d, data, t % 2 ? "offline" : "external");
                    store->SetMetaData(COtxInt(i), d, t % 2 ? "offline" : "external");
                    if (load(d, t % 2 ? "offline" : "external") != data) ++failures;
                    // The result changes while others write, so only the absence of exceptions
                    // counts.
                    store->ListFiles("*", "*");
                    store->ListCaches();
                }
            } catch (const std::exception&) {
                // An exception that left the thread function would end the whole test program, so
                // it is counted instead.
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // 8 threads with 20 files each, from both caches.
    EXPECT_EQ(store->ListFiles("*", "T*").size(), 160u);
}

}  // namespace
