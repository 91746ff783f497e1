// End to end: "TranscodeRUVEXFlashware" through the built KydExtension (deciphering in memory) and
// its test build (deciphering through files above 64 KiB), on stored flashware files made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include "KydExtension/ExternalCache.h"
#include "KydExtension/tests/FlashwareFixtures.h"
#include "KydExtension/tests/KydProcess.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/ZipContent.h"
#include "platform/env/Environment.h"
#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;
using namespace kydtest;
namespace fs = std::filesystem;
using Vorm::Fs::FileDetails;
namespace Formats = Vorm::Fs::Formats;
using vorm::platform::UniqueFd;

// Above the test build's size switch once enciphered: random bytes do not shrink.
const std::string Flashware = fstest::sample(100000, 21);

COtxValue transcoding(const std::string& name, const std::string& targets, const std::string& category = "FILE") {
    return mapOf({{"sourceFileName", COtxString(name)},
                  {"sourceFileCategory", COtxString(category)},
                  {"targetTranscodeFormat", COtxString(targets)}});
}

// The delivered form: the flashware as the first entry of an enciphered ZIP archive.
std::string delivered(const std::string& flashware) {
    return quendatest::seal(fstest::makeZip({{"flash.bin", flashware}, {"notes.txt", "second"}}));
}

class TranscodeEndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        quendatest::installKeys();
        fs::remove_all(cacheFolder());
        store = kyd::OpenExternalCache();
        // Started on the cleared cache: its start-up sweeps the folder it opens.
        kyd = std::make_unique<ExtensionHarness>(GetParam());
    }

    void put(const std::string& name, const std::string& bytes) {
        auto out = store->OpenOutput(FileDetails(name, "FILE"), kyd::ExternalCacheName);
        out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        Vorm::Fs::CloseStream(*out);
        store->SetMetaData(mapOf({{"format", COtxString("RUVEX")}, {"size", COtxInt(42, 2)}}),
                           FileDetails(name, "FILE"), kyd::ExternalCacheName);
    }
    std::string stored(const std::string& name) { return readFile(cacheFolder() / "FILE" / name); }
    std::string decoded(const std::string& name, const std::string& format) {
        return fstest::readAll(
            *store->DecodeInput(store->OpenInput(FileDetails(name, "FILE"), kyd::ExternalCacheName), format));
    }
    // Every regular file of the cache, relative.
    std::set<std::string> cacheFiles() {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(cacheFolder()))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), cacheFolder()).string());
        return files;
    }

    std::shared_ptr<Vorm::Fs::FileStore> store;
    std::unique_ptr<ExtensionHarness> kyd;
    long long id = 0;
};

TEST_P(TranscodeEndToEnd, EncZipLeavesAOneEntryArchiveUnderTheSameNameAndMetadata) {
    put("fw.ruvex", delivered(Flashware));
    const COtxValue meta = store->GetMetaData(FileDetails("fw.ruvex", "FILE"), kyd::ExternalCacheName);
    const COtxValue answer = ask(*kyd, "TranscodeRUVEXFlashware", ++id, transcoding("fw.ruvex", "ENC:ZIP"));
    EXPECT_EQ(typeOf(answer), "Success") << answer.ToJSON().String();
    EXPECT_EQ(member(answer, "value"), COtxMap());

    std::istringstream archive(decoded("fw.ruvex", Formats::IDEAENC), std::ios::binary);
    const auto members = Vorm::Fs::ZipContent::GetFileStreams(archive);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.begin()->first, FileDetails("fw.ruvex", ""));
    EXPECT_EQ(fstest::readAll(*members.begin()->second), Flashware);
    EXPECT_EQ(store->GetMetaData(FileDetails("fw.ruvex", "FILE"), kyd::ExternalCacheName), meta);
    EXPECT_EQ(cacheFiles(), (std::set<std::string>{"FILE/fw.ruvex", "FILE/.meta-fw.ruvex"}));
}

TEST_P(TranscodeEndToEnd, TwoLayersApplyInOrder) {
    put("fw", delivered(Flashware));
    EXPECT_EQ(member(ask(*kyd, "TranscodeRUVEXFlashware", ++id, transcoding("fw", "IDEA|GZIP")), "value"), COtxMap());
    const std::string once = fstest::readAll(*store->DecodeInput(fstest::input(stored("fw")), Formats::GZIP));
    EXPECT_EQ(fstest::readAll(*store->DecodeInput(fstest::input(once), Formats::IDEAENC)), Flashware);
}

TEST_P(TranscodeEndToEnd, FailuresAnswerFailAndLeaveTheStoredFileByteForByte) {
    put("fw", delivered(Flashware));
    put("corrupt", std::string(100000, 'c'));
    const struct {
        COtxValue parameters;
        std::string text;  // "" when any text will do
    } cases[] = {
        {transcoding("corrupt", "ENC:ZIP"), ""},
        {transcoding("fw", "NOSUCHFORMAT"), "Unsupported encoding format: NOSUCHFORMAT"},
        {transcoding("fw", "ENC:ZIP|NOSUCHFORMAT"), "Unsupported encoding format: NOSUCHFORMAT"},
        {transcoding("../FILE/fw", "ENC:ZIP"), "Invalid file name: ../FILE/fw"},
        {transcoding("fw", "ENC:ZIP", "../caches/external/FILE"), "Invalid file category: ../caches/external/FILE"},
        {transcoding("missing", "ENC:ZIP"), ""},
        {mapOf({{"sourceFileName", COtxString("fw")}}), "Missing parameter \"sourceFileCategory\""},
    };
    const std::set<std::string> files = cacheFiles();
    for (const auto& c : cases) {
        const COtxValue answer = ask(*kyd, "TranscodeRUVEXFlashware", ++id, c.parameters);
        EXPECT_EQ(typeOf(answer), "Fail") << c.parameters.ToJSON().String();
        if (!c.text.empty()) {
            EXPECT_EQ(member(answer, "value"), COtxString(c.text));
        }
        EXPECT_EQ(stored("fw"), delivered(Flashware)) << c.parameters.ToJSON().String();
        EXPECT_EQ(stored("corrupt"), std::string(100000, 'c'));
        EXPECT_EQ(cacheFiles(), files) << c.parameters.ToJSON().String();
    }
}

TEST_P(TranscodeEndToEnd, EntriesAreUnpackedWholeWhateverTheirRatio) {
    // Packs to a few KiB, below the test build's 64 KiB switch, and unpacks far above it: that
    // build takes it through files instead of holding the entry in memory.
    const std::string large = std::string(2 << 20, 'z') + Flashware.substr(0, 1000);
    put("large", quendatest::seal(fstest::makeZip({{"flash.bin", large}})));
    ASSERT_LT(fs::file_size(cacheFolder() / "FILE" / "large"), 65536u);
    EXPECT_EQ(typeOf(ask(*kyd, "TranscodeRUVEXFlashware", ++id, transcoding("large", "IDEA"))), "Success");
    EXPECT_TRUE(decoded("large", Formats::IDEAENC) == large);

    // A mostly erased flash image (16 KiB of data, 24 MiB in all) packs about 600:1: in memory
    // and through files alike it comes out whole.
    const std::string image = quendatest::erasedImage(24 << 20, 16 << 10);
    put("erased", quendatest::seal(fstest::makeZip({{"flash.bin", image}})));
    const COtxValue answer = ask(*kyd, "TranscodeRUVEXFlashware", ++id, transcoding("erased", "IDEA"));
    EXPECT_EQ(typeOf(answer), "Success") << answer.ToJSON().String();
    EXPECT_TRUE(decoded("erased", Formats::IDEAENC) == image);
    EXPECT_EQ(cacheFiles(),
              (std::set<std::string>{"FILE/large", "FILE/.meta-large", "FILE/erased", "FILE/.meta-erased"}));
}

TEST_P(TranscodeEndToEnd, PackedSizesBeyondTheStoredFileAreRefused) {
    // About 200 KiB that claim 2 GiB packed and unpack to 200 MiB: beyond the bound of the
    // stored file's real size, in memory and through files alike.
    const std::string liar = quendatest::seal(quendatest::zerosZip(200 << 20, 0x7FFFFFFF, 20000));
    put("liar", liar);
    const COtxValue answer = ask(*kyd, "TranscodeRUVEXFlashware", ++id, transcoding("liar", "IDEA"));
    EXPECT_EQ(typeOf(answer), "Fail");
    EXPECT_NE(answer.ToJSON().String().find("unpacks beyond its size bound (46)"), std::string::npos)
        << answer.ToJSON().String();
    EXPECT_TRUE(stored("liar") == liar);
    EXPECT_EQ(cacheFiles(), (std::set<std::string>{"FILE/liar", "FILE/.meta-liar"}));
    for (const auto& entry : fs::directory_iterator(cacheFolder()))
        EXPECT_EQ(entry.path().filename().string().rfind(".scratch-", 0), std::string::npos) << entry.path();
}

TEST_P(TranscodeEndToEnd, RequestsForOneFileAtOnceRunOneAfterTheOther) {
    // Each transcoding to IDEA keeps the first entry of the archive it deciphers, and the factory's
    // IDEA is the delivered cipher: four in a row unwrap four nested archives.
    std::string nested = Flashware;
    for (const char* level : {"d", "c", "b", "a"}) nested = fstest::makeZip({{level, nested}});
    put("fw", quendatest::seal(nested));
    for (long long i = 1; i <= 4; ++i)
        kyd->request("TranscodeRUVEXFlashware", COtxInt(100 + i, 2), transcoding("fw", "IDEA"));
    for (long long i = 1; i <= 4; ++i) {
        const COtxValue answer = kyd->finalResponse(COtxInt(100 + i, 2));
        EXPECT_EQ(typeOf(answer), "Success") << answer.ToJSON().String();
    }
    EXPECT_EQ(decoded("fw", Formats::IDEAENC), Flashware);
}

// A scratch entry planted as a process would leave it; held (flock) while the returned descriptor
// is open, as by a live process.
UniqueFd plant(const fs::path& path, bool folder, bool held) {
    if (folder) {
        fs::create_directories(path);
        writeFile(path / "decoded_A.zip", "deciphered");
    } else {
        writeFile(path, "page data");
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (held) {
        EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    }
    return fd;
}

TEST(ScratchLeftovers, OnlyTheEntriesNoLiveProcessHoldsAreRemoved) {
    quendatest::installKeys();
    fs::remove_all(cacheFolder());
    const fs::path exchange =
        vorm::platform::normalisePath(vorm::platform::expandEnvironment("%temp%\\Harlund"));
    fs::create_directories(cacheFolder() / "FILE");
    fs::create_directories(exchange);
    fs::permissions(exchange, fs::perms::owner_all);
    const std::string temporary = ".KYD_FENK_ExchangeData.xml.";
    const struct {
        fs::path path;
        bool folder, held;
    } planted[] = {
        {cacheFolder() / ".scratch-stale1", true, false},  {cacheFolder() / ".scratch-live22", true, true},
        {exchange / (temporary + "stale1"), false, false}, {exchange / (temporary + "live22"), false, true},
        {cacheFolder() / "scratch-other", true, false},
    };
    std::vector<UniqueFd> holds;
    for (const auto& p : planted) holds.push_back(plant(p.path, p.folder, p.held));
    // Every planted entry stays open here: only the flock tells a live holder.

    ExtensionHarness kyd(KYD_EXTENSION);
    ASSERT_EQ(typeOf(ask(kyd, "GetVersions", 1)), "Success");  // serving: the start-up is over
    EXPECT_FALSE(fs::exists(planted[0].path));
    EXPECT_EQ(readFile(planted[1].path / "decoded_A.zip"), "deciphered");
    EXPECT_FALSE(fs::exists(planted[2].path));
    EXPECT_EQ(readFile(planted[3].path), "page data");
    EXPECT_TRUE(fs::exists(planted[4].path / "decoded_A.zip"));

    // Also before each transcoding: a leftover of a process killed meanwhile goes.
    holds.push_back(plant(cacheFolder() / ".scratch-later", true, false));
    holds.clear();  // the live holders end: their entries are stale from now on
    kyd.request("TranscodeRUVEXFlashware", COtxInt(2, 2), transcoding("missing", "IDEA"));
    EXPECT_EQ(typeOf(kyd.finalResponse(COtxInt(2, 2))), "Fail");
    EXPECT_FALSE(fs::exists(cacheFolder() / ".scratch-later"));
    EXPECT_FALSE(fs::exists(planted[1].path));
    EXPECT_EQ(typeOf(ask(kyd, "ModifyKydFenkExchangeFile", 3,
                         mapOf({{"action", COtxInt(1, 2)}, {"fileContent", COtxString("x")}}))),
              "Success");
    EXPECT_FALSE(fs::exists(planted[3].path));
    EXPECT_EQ(readFile(exchange / "KYD_FENK_ExchangeData.xml"), "x");
}

INSTANTIATE_TEST_SUITE_P(Programs, TranscodeEndToEnd, ::testing::Values(KYD_EXTENSION, KYD_EXTENSION_TEST),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("InMemory") : std::string("ThroughFiles");
                         });

}  // namespace
