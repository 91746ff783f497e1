// Members of ZIP archives, and the archives that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

#include "outside/VormFileStore/TemporaryFile.h"
#include "outside/VormFileStore/ZipContent.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;

namespace {

// The result is ordered by file name before category: "inner.txt" from "0-folder/" comes after
// "empty", although its full path would sort first. The category keeps its trailing slash, and
// "../" is passed on as written, so a caller that turns these names into paths has to deal with
// it.
TEST(ZipContent, MembersInNameOrderWithoutDirectories) {
    const std::string big = fstest::sample(300000, 4);
    const std::string archive = fstest::makeZip({{"zeta.bin", big},
                                                 {"0-folder/", ""},
                                                 {"alpha.txt", "first by name", true},
                                                 {"0-folder/inner.txt", "inner"},
                                                 {"../up.txt", "names stay as written"},
                                                 {"empty", ""}});
    // The input stream is a temporary that ends with this statement, so the returned members must
    // not depend on it.
    auto files = ZipContent::GetFileStreams(*fstest::input(archive));
    std::vector<std::pair<std::string, std::string>> names;  // (category, name)
    for (auto& [details, stream] : files) names.emplace_back(details.Category(), details.Name());
    EXPECT_EQ(names,
              (std::vector<std::pair<std::string, std::string>>{
                  {"", "alpha.txt"}, {"", "empty"}, {"0-folder/", "inner.txt"}, {"../", "up.txt"}, {"", "zeta.bin"}}));
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("inner.txt", "0-folder/"))), "inner");
    // Streams are independent and can be read in any order, more than once by seeking.
    auto& zeta = *files.at(FileDetails("zeta.bin", ""));
    EXPECT_EQ(fstest::readAll(zeta), big);
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("alpha.txt", ""))), "first by name");
    // Reading to the end left the eof and fail bits set, and seekg does nothing while the fail bit
    // stands.
    zeta.clear();
    zeta.seekg(0);
    EXPECT_EQ(fstest::readAll(zeta), big);
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("empty", ""))), "");
}

// Of members with one path the first is kept; the others are named, so that a caller can refuse them.
TEST(ZipContent, RepeatedPathsKeepTheFirstAndAreNamed) {
    const std::string archive = fstest::makeZip({{"d.txt", "first"},
                                                 {"in/x", "first x"},
                                                 {"d.txt", "second"},
                                                 {"In/x", "another folder"},
                                                 {"in/x", "second x"},
                                                 {"d.txt", "third"}});
    std::vector<std::string> repeated;
    // Each surplus member adds one entry in archive order, so three members called "d.txt" report
    // the path twice. Paths are compared with case: "In/x" is a different member from "in/x" and
    // is kept.
    auto files = ZipContent::GetFileStreams(*fstest::input(archive), ZipContent::Limits{}, repeated);
    EXPECT_EQ(repeated, (std::vector<std::string>{"d.txt", "in/x", "d.txt"}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("d.txt", ""))), "first");
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("x", "in/"))), "first x");
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("x", "In/"))), "another folder");

    // Emptied first, so that the check below sees only what the next call reports.
    repeated.clear();
    ZipContent::GetFileStreams(*fstest::input(fstest::makeZip({{"a", "1"}, {"A", "2"}})), ZipContent::Limits{}, repeated);
    EXPECT_EQ(repeated, std::vector<std::string>{});
}

TEST(ZipContent, ArchivesMadeByTheZipToolAndEmptyOnes) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "in" / "b.txt", "bee");
    vormtest::writeFile(dir / "in" / "a.txt", fstest::sample(70000, 1, true));
    ASSERT_EQ(fstest::run("cd '" + dir.path().string() + "' && zip -q -r tool.zip in"), 0);
    auto files = ZipContent::GetFileStreams(*fstest::input(vormtest::readFile(dir / "tool.zip")));
    // The recursive zip also stores an entry for the folder "in/", which does not count as a file.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.begin()->first.Name(), "a.txt");
    EXPECT_EQ(files.begin()->first.Category(), "in/");
    EXPECT_EQ(fstest::readAll(*files.begin()->second), vormtest::readFile(dir / "in" / "a.txt"));

    // An archive without files is valid and gives an empty map, unlike empty input, which is
    // refused as no ZIP archive.
    EXPECT_TRUE(ZipContent::GetFileStreams(*fstest::input(fstest::makeZip({}))).empty());
    EXPECT_TRUE(ZipContent::GetFileStreams(*fstest::input(fstest::makeZip({{"only/", ""}}))).empty());
}

TEST(ZipContent, RefusesDamagedEncryptedAndOversizedArchives) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "secret.txt", "secret content");
    ASSERT_EQ(fstest::run("cd '" + dir.path().string() + "' && zip -q -P password enc.zip secret.txt"), 0);
    const std::string encrypted = vormtest::readFile(dir / "enc.zip");

    const std::string payload = "stored payload that the test will damage";
    const std::string stored = fstest::makeZip({{"a.txt", payload, true}});
    std::string badCrc = stored;
    // Flips one bit in the stored text, turning the "r" of "stored" into "R". The length and
    // structure stay intact, so only the CRC can reveal the change.
    badCrc[badCrc.find(payload) + 3] ^= 0x20;
    const std::string deflated = fstest::makeZip({{"a.txt", fstest::sample(100000, 3)}});
    std::string badData = deflated;
    // Bytes 100 to 199 lie beyond the short local header and inside the member's data, so the
    // archive still opens and the error arises while the member is unpacked.
    for (size_t i = 100; i < 200; ++i) badData[i] = 0;

    // The limits are given as total bytes, then member count. 100000 bytes exceed the 50000
    // allowed, and three members exceed two. The archive cut in half has lost its central
    // directory, which stands at the end, so it is refused as no ZIP archive at all.
    const struct {
        const char* what;
        std::string data;
        const char* message;
        ZipContent::Limits limits;
    } cases[] = {
        {"not a ZIP archive", "plain text", "Not a ZIP archive", {}},
        {"empty input", "", "Not a ZIP archive", {}},
        {"cut short", deflated.substr(0, deflated.size() / 2), "Not a ZIP archive", {}},
        {"CRC mismatch", badCrc, "CRC mismatch", {}},
        {"damaged deflate data", badData, "ZIP member", {}},
        {"encrypted member", encrypted, "encrypted", {}},
        {"too large", deflated, "size limit", {50000, 10}},
        {"too many members", fstest::makeZip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), "too many", {1000, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ZipContent::GetFileStreams(*fstest::input(c.data), c.limits);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The single-member call must refuse the same inputs with the same messages. That includes
        // the member count, although it would unpack only one of the three.
        try {
            ZipContent::GetFirstFileStream(*fstest::input(c.data), c.limits);
            ADD_FAILURE() << "no error from the first member alone";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// First means first by name, not by position: "a.txt" is chosen although "b.txt" precedes it in
// the archive. The directory "a/" is passed over, and of the two members called "a.txt" the
// earlier one wins.
TEST(ZipContent, FirstMemberIsUnpackedAlone) {
    const std::string damaged = "the member nobody reads";
    std::string archive = fstest::makeZip({{"b.txt", "bee"},
                                           {"a/", ""},
                                           {"a.txt", fstest::sample(200000, 5, true)},
                                           {"a.txt", "a later member of the same name"},
                                           {"c.txt", damaged, true}});
    // Damages a stored member that sorts after the wanted one, so its CRC fails only if someone
    // unpacks it.
    archive[archive.find(damaged) + 2] ^= 0x20;
    auto first = ZipContent::GetFirstFileStream(*fstest::input(archive));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fstest::readAll(*first), fstest::sample(200000, 5, true));
    // Unpacking every member finds the damage the first member alone does not touch.
    EXPECT_THROW(ZipContent::GetFileStreams(*fstest::input(archive)), std::runtime_error);

    // Nothing to unpack is reported as a null stream rather than an exception, so callers have to
    // test the result.
    EXPECT_EQ(ZipContent::GetFirstFileStream(*fstest::input(fstest::makeZip({}))), nullptr);
    EXPECT_EQ(ZipContent::GetFirstFileStream(*fstest::input(fstest::makeZip({{"only/", ""}}))), nullptr);
}

// Sets a limit on the size of any file this process writes for the life of the object; a write
// beyond it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, so no write in between can end the
    // process. Only the soft limit changes, capped at the hard one, which lets the destructor
    // raise it again without special rights.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = std::min<rlim_t>(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the old limit returns before the old signal handling, so
    // SIGXFSZ stays ignored for as long as the lowered limit applies.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the saved state twice, and the second time could undo a limit set
    // since.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

// An archive may unpack to at most a floor plus a ratio of its own size: a small archive of
// zeros that unpacks far beyond is refused before its bytes are written anywhere.
TEST(ZipContent, ABoundFollowingTheArchiveSizeRefusesBombs) {
    // The bound is the floor plus the ratio times the archive's size. For the bomb that is 16 MiB
    // + 100 x 509 KiB, about 66 MiB, far below its 512 MiB. The 4 KiB archive with the small floor
    // may reach about 1.4 MiB, so its 4 MiB are refused.
    ZipContent::Limits bounded;  // as the transfer of a stored flashware has it
    bounded.maxInflationRatio = 100;
    bounded.inflationFloorBytes = 16 << 20;
    ZipContent::Limits smallFloor = bounded;
    smallFloor.inflationFloorBytes = 1 << 20;
    // The product of this ratio and the archive size does not fit 64 bits and has to count as no
    // bound. If it wrapped, a 4096-byte archive would get a bound just under 1 MiB and its 4 MiB
    // would be refused.
    ZipContent::Limits noOverflow = smallFloor;
    noOverflow.maxInflationRatio = UINT64_MAX;
    // Content exactly as large as the floor must pass whatever the ratio adds.
    ZipContent::Limits largeFloor = bounded;
    largeFloor.inflationFloorBytes = 4 << 20;
    const std::string bomb = fstest::zerosZip("zeros.bin", 512);  // about 509 KiB
    ASSERT_LT(bomb.size(), 600u << 10);
    // The announced size is within the bound, so a check of the header alone would let this
    // archive through. The refusal has to come from the bytes actually unpacked.
    const std::string lying = fstest::zerosZip("zeros.bin", 512, 1 << 20);  // announces 1 MiB
    const std::string zeros = fstest::zerosZip("zeros.bin", 4);  // about 4 KiB
    const struct {
        const char* what;
        // A reference avoids copying the archives into the table; the strings above must outlive
        // it.
        const std::string& data;
        ZipContent::Limits limits;
        const char* message;  // nullptr: unpacked
    } cases[] = {
        {"512 MiB of zeros", bomb, bounded, "unpacks beyond the size limit"},
        {"512 MiB of zeros announced as 1 MiB", lying, bounded, "ZIP member \"zeros.bin\""},
        {"4 MiB of zeros beyond 1 MiB + 100 x the archive", zeros, smallFloor, "unpacks beyond the size limit"},
        {"4 MiB of zeros without a ratio", zeros, {}, nullptr},
        {"4 MiB of zeros with a ratio that overflows", zeros, noOverflow, nullptr},
        {"4 MiB of zeros within the floor", zeros, largeFloor, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool firstOnly : {false, true}) {
            // Declared outside the try block so that the member can be read after the file size
            // limit has been lifted.
            InputStreamPtr member;
            try {
                // Nothing this process writes meanwhile grows beyond 8 MiB.
                const FileSizeLimit limit(8 << 20);
                // The limit of 8 MiB leaves room for the accepted 4 MiB. The plain bomb, if
                // written out up to its own bound of about 66 MiB, would run into the file limit
                // first and not produce the expected message.
                if (firstOnly) {
                    member = ZipContent::GetFirstFileStream(*fstest::input(c.data), c.limits);
                } else {
                    auto files = ZipContent::GetFileStreams(*fstest::input(c.data), c.limits);
                    // Copying the pointer keeps the member alive after the map is destroyed at the
                    // end of this branch.
                    if (files.size() == 1) member = files.begin()->second;
                }
                EXPECT_EQ(c.message, nullptr) << "no error";
            } catch (const std::runtime_error& e) {
                // An error in a case that should unpack ends the test here, before the null
                // message could be used for the search below.
                ASSERT_NE(c.message, nullptr) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
            // Refused cases have no member to look at; the checks below are for the accepted ones,
            // which all hold 4 MiB.
            if (c.message) continue;
            ASSERT_NE(member, nullptr);
            const std::string content = fstest::readAll(*member);
            EXPECT_EQ(content.size(), 4u << 20);
            EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
        }
    }
}

// A temporary file is read in place, from where its stream stands to the end of its range.
TEST(ZipContent, TemporaryInputIsReadWhereItStands) {
    // The members are stored in reverse name order, so the two calls below begin with different
    // ones: the map holds both, while the single-member call has to pick "m.txt".
    const std::string archive = fstest::makeZip({{"z.txt", "last"}, {"m.txt", fstest::sample(90000, 6)}});
    TemporaryOutputStream out;
    out << "skip"
        << "read" << archive;
    out.close();
    const auto open = [&] {
        // The range starts behind "skip" and, with -1, runs to the end of the file. Reading "read"
        // then moves the stream to byte 8 of the file, where the archive begins. Offsets inside
        // the archive therefore have to be counted from the stream's position, not from the start
        // of the file or the range.
        auto in = std::make_shared<TemporaryInputStream>(out.file(), 4, -1);
        char head[4];
        in->read(head, sizeof head);
        EXPECT_EQ(std::string(head, sizeof head), "read");
        return in;
    };
    auto in = open();
    auto files = ZipContent::GetFileStreams(*in);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fstest::readAll(*files.at(FileDetails("z.txt", ""))), "last");
    // Unpacking leaves the input at its end, as if the archive had been read through, and the
    // single-member call below must do the same.
    EXPECT_EQ(fstest::readAll(*in), "");

    in = open();
    auto first = ZipContent::GetFirstFileStream(*in);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fstest::readAll(*first), fstest::sample(90000, 6));
    EXPECT_EQ(fstest::readAll(*in), "");
}

// With 2000 members, one descriptor per member could exhaust the process's allowance, so all
// streams together may hold at most one.
TEST(ZipContent, ManyMembersUseOneDescriptor) {
    std::vector<fstest::ZipMember> members;
    for (int i = 0; i < 2000; ++i) members.push_back({"m" + std::to_string(i), std::to_string(i)});
    const std::string archive = fstest::makeZip(members);
    const int before = vormtest::openDescriptorCount();
    {
        auto files = ZipContent::GetFileStreams(*fstest::input(archive));
        EXPECT_EQ(files.size(), 2000u);
        EXPECT_EQ(fstest::readAll(*files.at(FileDetails("m1234", ""))), "1234");
        EXPECT_LE(vormtest::openDescriptorCount(), before + 1);
    }
    // The map and its streams ended with the block, and the descriptor must have gone with them.
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

}  // namespace
