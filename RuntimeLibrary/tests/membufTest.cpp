// membuf: the documented cases, a randomised run against a std::string model, large buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "RuntimeLibrary/membuf.h"

namespace {

// Exposes the storage size (the put area always runs to the end of the storage).
class ProbedBuf : public membuf {
public:
    using membuf::membuf;
    std::size_t storageSize() const { return static_cast<std::size_t>(epptr() - eback()); }
};

// Reads from the current read position with one bulk read and leaves that position behind the
// bytes taken. At most 65536 bytes come back, which is enough for the contents it is used on here.
std::string readAll(membuf& buf) {
    std::string out(1 << 16, '\0');
    out.resize(static_cast<std::size_t>(buf.sgetn(out.data(), static_cast<std::streamsize>(out.size()))));
    return out;
}

constexpr auto In = std::ios_base::in;
constexpr auto Out = std::ios_base::out;

TEST(membufTest, NewBufferHasNothingToRead) {
    membuf buf;
    char c;
    EXPECT_EQ(buf.sgetn(&c, 1), 0);
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(buf.pubseekpos(0, In), std::streampos(0));
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(buf.sgetn(&c, 1), 0);
    EXPECT_TRUE(buf.buffer().empty());
}

TEST(membufTest, BulkWritesGrowByStepOrByLength) {
    // Storage starts at 4096, and a bulk write that would reach its end, not just pass it, adds
    // the larger of 4096 and the length. So 4095 bytes fit, 4096 give 4096 + 4096 = 8192, 5000
    // give 4096 + 5000 = 9096, and 20000 give 24096.
    const struct {
        std::size_t length;
        std::size_t storage;
    } cases[] = {{1, 4096}, {4095, 4096}, {4096, 8192}, {5000, 9096}, {20000, 24096}};
    for (const auto& c : cases) {
        ProbedBuf buf;
        const std::string data(c.length, 'x');
        EXPECT_EQ(buf.sputn(data.data(), static_cast<std::streamsize>(data.size())),
                  static_cast<std::streamsize>(c.length));
        EXPECT_EQ(buf.storageSize(), c.storage) << c.length;
        EXPECT_EQ(readAll(buf), data);
    }
}

// Unlike a bulk write, single characters may fill the storage to its last byte: 4096 of them leave
// it at 4096, and only the next one adds a step.
TEST(membufTest, SingleCharacterWritesGrowOnlyWhenFull) {
    ProbedBuf buf;
    for (int i = 0; i < 4096; ++i) buf.sputc('a');
    EXPECT_EQ(buf.storageSize(), 4096u);
    buf.sputc('b');
    EXPECT_EQ(buf.storageSize(), 8192u);
    const auto& data = buf.buffer();
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string(4096, 'a') + "b");
}

TEST(membufTest, SeeksStayWithinTheData) {
    membuf buf;
    buf.sputn("0123456789", 10);
    // Valid targets run from 0 to the size inclusive. With ten bytes, 10 is the end position and
    // 11 is refused.
    EXPECT_EQ(buf.pubseekpos(11, In), std::streampos(-1));
    EXPECT_EQ(buf.pubseekoff(-1, std::ios_base::beg, In), std::streampos(-1));
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::end, In), std::streampos(-1));
    EXPECT_EQ(buf.pubseekoff(3, std::ios_base::beg, In), std::streampos(3));
    // A failed seek changed nothing.
    EXPECT_EQ(buf.pubseekoff(100, std::ios_base::cur, In), std::streampos(-1));
    EXPECT_EQ(buf.sbumpc(), '3');
    EXPECT_EQ(buf.pubseekoff(0, std::ios_base::end, In), std::streampos(10));
    EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur, In), std::streampos(10));
    EXPECT_EQ(buf.pubseekoff(-4, std::ios_base::cur, In), std::streampos(6));
    EXPECT_EQ(readAll(buf), "6789");
    // Offsets at the limits of the type fail without overflowing.
    EXPECT_EQ(buf.pubseekoff(std::numeric_limits<std::streamoff>::max(), std::ios_base::end, In), std::streampos(-1));
    EXPECT_EQ(buf.pubseekoff(std::numeric_limits<std::streamoff>::min(), std::ios_base::end, In), std::streampos(-1));
}

TEST(membufTest, SeekForReadingAndWritingMovesOnlyTheReadPosition) {
    membuf buf;
    buf.sputn("abcdef", 6);
    // With both directions given, the write position stays at 6, so "XY" is appended. Had it moved
    // to 2, the write would not have landed behind "cdef".
    EXPECT_EQ(buf.pubseekpos(2, In | Out), std::streampos(2));
    buf.sputn("XY", 2);
    EXPECT_EQ(readAll(buf), "cdefXY");
}

TEST(membufTest, WriteSeekBackShortensTheData) {
    membuf buf;
    buf.sputn("abcdefgh", 8);
    ASSERT_EQ(buf.pubseekpos(6, In), std::streampos(6));
    // A write seek cuts the content at its target: "abcdefgh" becomes "abc". The read position, 6
    // until now, can't stay behind the new end at 3.
    EXPECT_EQ(buf.pubseekpos(3, Out), std::streampos(3));
    // The read position was past the new end: nothing is readable, by either kind of read.
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    char c;
    EXPECT_EQ(buf.sgetn(&c, 1), 0);
    EXPECT_EQ(buf.pubseekpos(4, In), std::streampos(-1));
    buf.sputn("XYZ", 3);
    ASSERT_EQ(buf.pubseekpos(0, In), std::streampos(0));
    EXPECT_EQ(readAll(buf), "abcXYZ");
    const auto& data = buf.buffer();
    EXPECT_EQ(std::string(data.begin(), data.end()), "abcXYZ");
}

TEST(membufTest, ReadersSeeExactlyTheWrittenBytes) {
    auto buf = std::make_shared<membuf>();
    std::ostream out(buf.get());
    out << "hello" << ' ' << 42;
    out.put('\xff');
    out.write("tail", 4);
    ASSERT_TRUE(out);

    std::istream in(buf.get());
    in.seekg(0);
    std::string text;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) text += static_cast<char>(c);
    EXPECT_EQ(text, std::string("hello 42\xff"
                                "tail"));
    EXPECT_TRUE(in.eof());

    // The loop ended with eofbit and failbit set, and seekg() does nothing while failbit is set.
    in.clear();
    in.seekg(8);
    // The byte 0xFF has to arrive as 255; as a plain signed char it would be -1 and look like end
    // of file. It sits at offset 8, behind the eight characters of "hello 42".
    EXPECT_EQ(in.get(), 255);
    char rest[16];
    in.read(rest, sizeof rest);
    EXPECT_EQ(in.gcount(), 4);
    EXPECT_EQ(std::string(rest, 4), "tail");
    EXPECT_TRUE(in.eof() && in.fail());

    in.clear();
    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(in.tellg(), std::streampos(13));
}

TEST(membufTest, BufferTrimsToTheDataAndLaterWritesFollowIt) {
    ProbedBuf buf;
    buf.sputn("12345", 5);
    const auto& data = buf.buffer();
    EXPECT_EQ(data.size(), 5u);
    EXPECT_EQ(buf.storageSize(), 5u);
    // buffer() left no spare room, so a single character already forces a step of 4096 on top of
    // the 5 bytes.
    buf.sputc('6');
    EXPECT_EQ(buf.storageSize(), 5u + 4096u);
    const auto& again = buf.buffer();
    EXPECT_EQ(std::string(again.begin(), again.end()), "123456");
}

TEST(membufTest, TakesOverAVectorAndReadsAtOnce) {
    std::vector<char> bytes{'a', 'b', '\xff'};
    ProbedBuf buf(std::move(bytes));
    // A vector that was taken over is readable without a seek, and its storage has no spare room,
    // which is why one sputc() below brings it to 3 + 4096.
    EXPECT_EQ(buf.sbumpc(), 'a');
    EXPECT_EQ(buf.sbumpc(), 'b');
    EXPECT_EQ(buf.sbumpc(), 255);
    EXPECT_EQ(buf.sbumpc(), std::char_traits<char>::eof());
    buf.sputc('c');
    EXPECT_EQ(buf.storageSize(), 3u + 4096u);
    ASSERT_EQ(buf.pubseekpos(0, In), std::streampos(0));
    EXPECT_EQ(readAll(buf),
              "ab\xff"
              "c");

    membuf empty(std::vector<char>{});
    EXPECT_EQ(empty.sgetc(), std::char_traits<char>::eof());
    empty.sputc('z');
    EXPECT_EQ(empty.pubseekpos(0, In), std::streampos(0));
    EXPECT_EQ(readAll(empty), "z");
}

TEST(membufTest, SetbufCopiesTheBytes) {
    membuf buf;
    buf.sputn("old", 3);
    char bytes[] = "new data";
    EXPECT_EQ(buf.pubsetbuf(bytes, 8), &buf);
    // Changing the caller's array now must not show up in the reads below.
    bytes[0] = 'X';
    // Single-character reads wait for a bulk read or a read-side seek.
    EXPECT_EQ(buf.sgetc(), std::char_traits<char>::eof());
    char first[3];
    // The bulk read also opens the remaining bytes to single-character reads, so sbumpc() finds
    // the space next.
    EXPECT_EQ(buf.sgetn(first, 3), 3);
    EXPECT_EQ(std::string(first, 3), "new");
    EXPECT_EQ(buf.sbumpc(), ' ');
    buf.sputc('!');
    EXPECT_EQ(readAll(buf), "data!");
    EXPECT_EQ(buf.pubsetbuf(nullptr, 0), &buf);
    EXPECT_TRUE(buf.buffer().empty());
}

// Model of the documented behaviour: content, read position, read end and storage size.
struct Model {
    std::string content;
    std::size_t read = 0;
    // End of what single-character reads can see. It may lag behind the content after a
    // single-character write, until a bulk read or write, a read-side seek or query, or buffer()
    // brings it up to date. The model keeps read <= readEnd <= content.size() <= storage.
    std::size_t readEnd = 0;
    std::size_t storage = 4096;
};

TEST(membufTest, RandomOperationsMatchAStringModel) {
    // The fixed seed repeats the same run, so the step number in a failure trace can be reproduced
    // with the same standard library.
    std::mt19937 random(20240611);
    auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound)(random); };
    ProbedBuf buf;
    Model m;
    for (int step = 0; step < 40000; ++step) {
        const auto op = pick(9);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op == 0) {  // bulk write
            const std::size_t n = pick(3) == 0 ? pick(9000) : pick(64);
            std::string bytes(n, '\0');
            for (auto& c : bytes) c = static_cast<char>(pick(255));
            ASSERT_EQ(buf.sputn(bytes.data(), static_cast<std::streamsize>(n)), static_cast<std::streamsize>(n));
            // The test is >=, so an empty write also grows storage that is exactly full: after
            // buffer() has trimmed it to 5 bytes, writing 0 bytes makes it 4101.
            if (m.content.size() + n >= m.storage) m.storage += std::max<std::size_t>(n, 4096);
            m.content += bytes;
            m.readEnd = m.content.size();
        } else if (op == 1) {  // single-character write
            const char c = static_cast<char>(pick(255));
            ASSERT_EQ(buf.sputc(c), std::char_traits<char>::to_int_type(c));
            if (m.content.size() == m.storage) {
                // Growing exposes what was written before, but not the character that caused it,
                // so readEnd is taken before the append. With 4096 bytes stored, the 4097th leaves
                // readEnd at 4096.
                m.storage += 4096;
                m.readEnd = m.content.size();
            }
            m.content += c;
        } else if (op == 2) {  // bulk read
            const std::size_t n = pick(200);
            std::string out(n, '\0');
            const auto got = static_cast<std::size_t>(buf.sgetn(out.data(), static_cast<std::streamsize>(n)));
            const std::size_t expect = m.read < m.content.size() ? std::min(n, m.content.size() - m.read) : 0;
            ASSERT_EQ(got, expect);
            ASSERT_EQ(out.substr(0, got), m.content.substr(m.read, got));
            m.read += got;
            m.readEnd = m.content.size();
        } else if (op == 3 || op == 4) {  // single-character read, taking or not
            const auto got = op == 3 ? buf.sbumpc() : buf.sgetc();
            // End of file is expected here even when content goes on past readEnd, since
            // single-character reads do not look for newly written bytes.
            if (m.read == m.readEnd) {
                ASSERT_EQ(got, std::char_traits<char>::eof());
            } else {
                ASSERT_EQ(got, std::char_traits<char>::to_int_type(m.content[m.read]));
                if (op == 3) ++m.read;
            }
        } else if (op == 5 || op == 6) {  // seek, reading or writing
            const bool reading = op == 5;
            const auto direction = std::array{std::ios_base::beg, std::ios_base::cur, std::ios_base::end}[pick(2)];
            // The difference of two picks lies between -(size + 20) and size + 20, so targets
            // before the start, inside the data and past the end all occur.
            const auto offset = static_cast<std::streamoff>(pick(m.content.size() + 20)) -
                                static_cast<std::streamoff>(pick(m.content.size() + 20));
            const auto size = static_cast<std::streamoff>(m.content.size());
            // For a write seek, the current position is the end of the content, because writing
            // always appends.
            std::streamoff base = direction == std::ios_base::beg ? 0
                                  : direction == std::ios_base::end
                                      ? size
                                      : (reading ? static_cast<std::streamoff>(m.read) : size);
            const std::streamoff target = base + offset;
            const auto got = buf.pubseekoff(offset, direction, reading ? In : Out);
            if (target < 0 || target > size) {
                ASSERT_EQ(got, std::streampos(-1));
            } else {
                ASSERT_EQ(got, std::streampos(target));
                if (reading) {
                    m.read = static_cast<std::size_t>(target);
                    m.readEnd = m.content.size();
                } else {
                    m.content.resize(static_cast<std::size_t>(target));
                    // readEnd is only ever lowered here, never raised, and read is then held to
                    // it. With 10 bytes, readEnd 8 and read 7, a write seek to 9 leaves both
                    // alone, while one to 5 sets both to 5.
                    m.readEnd = std::min(m.readEnd, m.content.size());
                    m.read = std::min(m.read, m.readEnd);
                }
            }
        } else if (op == 7) {  // the storage as one block
            const auto& data = buf.buffer();
            ASSERT_EQ(std::string(data.begin(), data.end()), m.content);
            // Trimming can leave a storage of 0 when the content is empty; the next write then
            // grows it from there.
            m.storage = m.content.size();
            m.readEnd = m.content.size();
        } else {  // position queries change nothing visible
            // Ops 8 and 9 end up here. Asking for the read position moves nothing, yet it opens
            // all content to single-character reads as a read-side seek does.
            ASSERT_EQ(buf.pubseekoff(0, std::ios_base::cur, In), std::streampos(static_cast<std::streamoff>(m.read)));
            m.readEnd = m.content.size();
        }
        ASSERT_EQ(buf.storageSize(), m.storage);
    }
}

TEST(membufTest, LargeBuffersWrittenInPiecesAndByCharacter) {
    // Growth must stay linear: with exact reallocation these writes would copy terabytes.
    std::string piece(8192, '\0');
    // Since 7 is odd, the low bytes of i * 7 run through all 256 values before repeating.
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7);
    auto buf = std::make_shared<membuf>();
    std::ostream out(buf.get());
    constexpr int Pieces = 8192;  // 64 MiB
    for (int i = 0; i < Pieces; ++i) {
        // Marks each piece with the low byte of its number, so neighbouring pieces differ and a
        // swap would be noticed.
        piece[0] = static_cast<char>(i);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    constexpr std::size_t Characters = 16u << 20;
    // A period of 251 doesn't divide any power of two, so losing or repeating a block of 4096
    // bytes would shift the pattern (4096 % 251 is 80) and fail the comparison below.
    for (std::size_t i = 0; i < Characters; ++i) out.put(static_cast<char>(i % 251));
    ASSERT_TRUE(out);

    std::istream in(buf.get());
    in.seekg(0, std::ios_base::end);
    ASSERT_EQ(static_cast<std::size_t>(in.tellg()), Pieces * piece.size() + Characters);
    in.seekg(0);
    std::string got(piece.size(), '\0');
    for (int i = 0; i < Pieces; ++i) {
        piece[0] = static_cast<char>(i);
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        ASSERT_EQ(got, piece) << i;
    }
    for (std::size_t i = 0; i < Characters; ++i)
        ASSERT_EQ(in.get(), static_cast<int>(static_cast<unsigned char>(i % 251))) << i;
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    // 64 MiB from the pieces plus 16 MiB of single characters: buffer() must return all of it,
    // without spare storage.
    EXPECT_EQ(buf->buffer().size(), Pieces * piece.size() + Characters);
}

}  // namespace
