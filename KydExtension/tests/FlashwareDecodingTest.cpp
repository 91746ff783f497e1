// Deciphering in memory with the real flashware library, over a store whose stored streams tell
// what they were asked: the stored file is read a piece at a time, never whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "KydExtension/ExternalCache.h"
#include "KydExtension/FlashwareDecoding.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using Vorm::Fs::FileDetails;

// A stored file held here, with the largest single read asked of it.
class CountingStream : public std::istream {
public:
    // The base is built before buf_ exists and therefore starts without a buffer, which marks the
    // stream as bad. Setting the buffer in the body also clears that state.
    explicit CountingStream(std::string bytes) : std::istream(nullptr), buf_(std::move(bytes)) { rdbuf(&buf_); }
    std::streamsize largestRead() const { return buf_.largest; }

private:
    struct Buf : std::streambuf {
        // The read area points into the string held by this same object, so the buffer must not be
        // copied or moved once it is built.
        explicit Buf(std::string held) : bytes(std::move(held)) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
        // Records the size asked for, even when fewer bytes are left. Block reads of the stream
        // come through here; reads through a buffer iterator go character by character and are not
        // counted.
        std::streamsize xsgetn(char* s, std::streamsize n) override {
            largest = std::max(largest, n);
            return std::streambuf::xsgetn(s, n);
        }
        // Turns the three starting points into a distance from the beginning. With 100 bytes held,
        // an offset of -10 from the end becomes position 90.
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
            const off_type base = direction == std::ios_base::beg   ? 0
                                  : direction == std::ios_base::cur ? gptr() - eback()
                                                                    : egptr() - eback();
            return seekpos(pos_type(base + offset), which);
        }
        pos_type seekpos(pos_type position, std::ios_base::openmode) override {
            const off_type at = position;
            // The position just behind the last byte is allowed, so seeking to the end to learn
            // the size works. Anything outside fails and leaves the read position where it was.
            if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
            setg(eback(), eback() + at, egptr());
            return position;
        }
        std::string bytes;
        std::streamsize largest = 0;
    };
    Buf buf_;
};

// The external cache, with every stored stream it opens counted.
class CountingStore : public Vorm::Fs::FileStore {
public:
    // The calls go on to the real external cache unchanged; only OpenInput puts its own stream in
    // between.
    CountingStore() : inner_(kyd::OpenExternalCache()) {}
    // The stream of the latest OpenInput. Each new one replaces it, so its largest read covers
    // that one file and not those opened before.
    std::shared_ptr<CountingStream> opened;

    void AddCache(const std::string& name, const std::string& folder) override { inner_->AddCache(name, folder); }
    void SetDefaultCache(const std::string& name) override { inner_->SetDefaultCache(name); }
    void RemoveCache(const std::string& name) override { inner_->RemoveCache(name); }
    int64_t GetFreeSpace(const std::string& cache) override { return inner_->GetFreeSpace(cache); }
    void DeleteFile(const FileDetails& details, const std::string& cache) override { inner_->DeleteFile(details, cache); }
    Vorm::Fs::InputStreamPtr OpenInput(const FileDetails& details, const std::string& cache) override {
        const auto input = inner_->OpenInput(details, cache);
        // Copies the whole file from the inner store first. That reading is not counted; the count
        // starts at zero with the new stream given to the decoder.
        opened = std::make_shared<CountingStream>(std::string(std::istreambuf_iterator<char>(*input), {}));
        return opened;
    }
    std::string PlainFile(const FileDetails& details, const std::string& cache) override {
        return inner_->PlainFile(details, cache);
    }
    Vorm::Fs::OutputStreamPtr OpenOutput(const FileDetails& details, const std::string& cache) override {
        return inner_->OpenOutput(details, cache);
    }
    Vorm::Fs::OutputStreamPtr EncodeOutput(Vorm::Fs::OutputStreamPtr output, const std::string& format) override {
        return inner_->EncodeOutput(std::move(output), format);
    }
    Vorm::Fs::InputStreamPtr DecodeInput(Vorm::Fs::InputStreamPtr input, const std::string& format) override {
        return inner_->DecodeInput(std::move(input), format);
    }
    std::vector<std::string> ListCaches() override { return inner_->ListCaches(); }
    std::vector<Vorm::Fs::FileDetailsEx> ListFiles(const std::string& cache, const std::string& category) override {
        return inner_->ListFiles(cache, category);
    }
    COtxValue GetMetaData(const FileDetails& details, const std::string& cache) override {
        return inner_->GetMetaData(details, cache);
    }
    void SetMetaData(const COtxValue& metaData, const FileDetails& details, const std::string& cache) override {
        inner_->SetMetaData(metaData, details, cache);
    }
    int64_t Copy(std::istream& input, std::ostream& output, size_t bufferSize) override {
        return inner_->Copy(input, output, bufferSize);
    }

private:
    std::shared_ptr<Vorm::Fs::FileStore> inner_;
};

TEST(FlashwareDecoding, InMemoryReadsTheStoredFileAPieceAtATime) {
    quendatest::installKeys();
    const fs::path cache = kyd::ExternalCacheFolder();
    // Clears what earlier tests stored, since the file count at the end expects just the two files
    // made here.
    fs::remove_all(cache);
    // Random bytes stored as they are: the stored file is about as large as its entry.
    const std::string entry = fstest::sample(4 << 20, 11);
    const std::string stored = quendatest::seal(fstest::makeZip({{"inner.zip", entry, true}}));
    fs::create_directories(cache / "FILE");
    vormtest::writeFile(cache / "FILE" / "fw", stored);
    // Properly sealed, but the content is random bytes instead of a ZIP, so the failure comes
    // after the deciphering.
    vormtest::writeFile(cache / "FILE" / "bad", quendatest::seal(fstest::sample(3 << 20, 12)));

    CountingStore store;
    const auto decoded = kyd::DecodeFlashware(quendatest::entries(), store, FileDetails("fw", "FILE"),
                                              kyd::ExternalCacheName, cache.string(), 500 << 20, "Test");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(*decoded), {}) == entry);
    // Shows that the decoder went through OpenInput; a file read by its plain path would pass by
    // the counter.
    ASSERT_TRUE(store.opened);
    // A largest read of zero would satisfy the upper limit without proving anything, so at least
    // one block read must have been seen.
    EXPECT_GT(store.opened->largestRead(), 0);
    // The limit is one mebibyte and 8 bytes, 1048584 in all.
    EXPECT_LE(store.opened->largestRead(), (1 << 20) + 8) << "of " << stored.size();

    // What cannot be deciphered in memory still fails through files, reading no more at once.
    EXPECT_THROW(kyd::DecodeFlashware(quendatest::entries(), store, FileDetails("bad", "FILE"),
                                      kyd::ExternalCacheName, cache.string(), 500 << 20, "Test"),
                 std::runtime_error);
    // This is now the stream last opened for "bad", no longer the one checked above.
    EXPECT_LE(store.opened->largestRead(), (1 << 20) + 8);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache)) files += e.is_regular_file() ? 1 : 0;
    // The two are "fw" and "bad" as stored above.
    EXPECT_EQ(files, 2u);  // nothing deciphered left in the cache
}

}  // namespace
