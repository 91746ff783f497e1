// Entry [2]: the flashware header against the stored file's name, one table.
#include <gtest/gtest.h>

#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace quendatest;

namespace {

// A flashware file: 40 bytes with the reference at 3 to 7 and the kind at 26.
std::string flashware(const std::string& reference, uint8_t kind, size_t size = 40) {
    // A size under 37 leaves reference and kind unused, so the 36-byte case can pass an empty
    // reference.
    std::string bytes = fstest::sample(size, 11);
    if (size >= 37) {
        // The reference has to be exactly five characters, or replace would change the length of
        // the file.
        bytes.replace(3, 5, reference);
        bytes[26] = static_cast<char>(kind);
    }
    return bytes;
}

// Two digits to a byte, high half first: 0x12 0x34 0x56 0x78 0x90 reads as 1234567890.
const std::string Bcd("\x12\x34\x56\x78\x90", 5);

}  // namespace

TEST(HeaderCheck, ReferenceAgainstTheStoredFileName) {
    // Has to come before the calls, because the registry and seal() must use the same keys().
    installKeys();
    // Kind 0x20 compares ten digits with storedName. Kinds 0x80 to 0x83 and 0x88 compare five
    // characters with places 5 to 9 of targetName, dots left out: "abcde.VwXyZ" gives "VwXyZ",
    // which matches "vwxyz". A reference of all zero bytes, all '0' or all 0xFF is accepted
    // whatever the names are.
    const struct {
        const char* what;
        std::string storedName;
        std::string targetName;
        std::string flash;
        int expected;
    } cases[] = {
        {"BCD digits match", "1234567890.bin", "t.bin", flashware(Bcd, 0x20), 0},
        {"dots are skipped", "12.34.5678.90x", "t.bin", flashware(Bcd, 0x20), 0},
        {"tenth digit differs", "1234567891.bin", "t.bin", flashware(Bcd, 0x20), 34},
        {"first digit differs", "0234567890.bin", "t.bin", flashware(Bcd, 0x20), 34},
        {"name shorter than ten digits", "123456789", "t.bin", flashware(Bcd, 0x20), 34},
        {"name split at backslash", "zz\\1234567890", "t.bin", flashware(Bcd, 0x20), 0},
        {"backslash leaves too few", "1234567890\\123", "t.bin", flashware(Bcd, 0x20), 34},
        {"characters 0x80", "x", "ABCDEvwxyzQ.bin", flashware("VWXYZ", 0x80), 0},
        {"characters 0x81 without case", "x", "abcde.VwXyZ", flashware("vwxyz", 0x81), 0},
        {"characters 0x82", "x", "abcdeHELLO", flashware("HELLO", 0x82), 0},
        {"characters 0x83 differ", "x", "abcdeHELLO", flashware("HELLP", 0x83), 34},
        {"characters 0x88, short name", "x", "abcdeHELL", flashware("HELLO", 0x88), 34},
        {"kind 0x84 is BCD", "x", "abcdeHELLO", flashware("HELLO", 0x84), 34},
        {"reference of zero bytes", "x", "t", flashware(std::string(5, '\0'), 0x20), 0},
        {"reference 00000", "x", "t", flashware("00000", 0x80), 0},
        {"reference of 0xFF bytes", "x", "t", flashware(std::string(5, '\xFF'), 0x20), 0},
        {"file under 37 bytes", "x", "t", flashware("", 0x20, 36), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so a target left by an earlier case cannot satisfy the read
        // below.
        vormtest::TempDir dir;
        const auto stored = dir / c.storedName;
        const auto target = dir / c.targetName;
        vormtest::writeFile(stored, seal(fstest::makeZip({{"flash", c.flash}})));
        const Captured r = capture(
            [&] { return entries().decompressDecipherCheckedFile(nullptr, nullptr, stored.c_str(), target.c_str()); });
        EXPECT_EQ(r.result, c.expected) << r.err;
        // The target holds the whole entry even where 34 is expected: a mismatch changes the
        // result, not the output.
        EXPECT_EQ(vormtest::readFile(target), c.flash);
        EXPECT_TRUE(r.out.empty());
    }
    // A failure of the unpacking comes first.
    vormtest::TempDir dir;
    // These ten plain bytes are neither sealed nor a ZIP, so no header is reached and the result
    // is 46, not 34.
    vormtest::writeFile(dir / "1234567890", "not sealed");
    EXPECT_EQ(capture([&] {
                  return entries().decompressDecipherCheckedFile(nullptr, nullptr, (dir / "1234567890").c_str(),
                                                                 (dir / "t").c_str());
              }).result,
              46);
}
