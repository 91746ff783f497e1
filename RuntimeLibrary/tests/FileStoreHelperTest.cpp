// Vorm::FsHelper on a store over a temp folder.
#include "RuntimeLibrary/FileStoreHelper.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RuntimeLibrary/tests/ForwardingStore.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/TestStore.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"

namespace fs = Vorm::Fs;
namespace helper = Vorm::FsHelper;
using vormtest::mapOf;

namespace {

// No format is passed here, so GetInputStream has to find it in what was recorded when the file
// was stored. A round trip through store() and readStored() therefore checks that record as well
// as the bytes.
std::string readStored(const vormtest::TestStore& t, const fs::FileDetails& d, const std::string& cache = "") {
    return fstest::readAll(*helper::GetInputStream(t.store(), d, cache));
}

// The cache comes last here so that it can default to the empty one, while StoreFile takes it
// before the format. Both are strings, so swapping them would still compile.
void store(const vormtest::TestStore& t, const fs::FileDetails& d, const std::string& format, const std::string& bytes,
           const std::string& cache = "") {
    std::istringstream in(bytes);
    helper::StoreFile(t.store(), d, cache, format, in);
}

TEST(FsHelper, FileDetailsFromRequestParameters) {
    // The starting value shows that a request without "fileCache" resets the caller's cache to
    // empty instead of leaving it as it was.
    std::string cache = "untouched";
    auto d = helper::GetFileDetails(mapOf({{"fileName", COtxString("a")}}), cache);
    EXPECT_EQ(d->Name(), "a");
    EXPECT_EQ(d->Category(), "");
    EXPECT_EQ(cache, "");
    d = helper::GetFileDetails(
        mapOf({{"fileName", COtxString("a")}, {"fileType", COtxString("OTX")}, {"fileCache", COtxString("offline")}}),
        cache);
    EXPECT_EQ(d->Category(), "OTX");
    EXPECT_EQ(cache, "offline");

    // A missing name and a value of the wrong type have different codes. Parameters that are not a
    // map at all count as a wrong type, not as a missing name.
    const struct {
        COtxValue parameters;
        int code;
    } refused[] = {
        {mapOf({}), OTX::ErrorMissingParameter},
        {mapOf({{"fileType", COtxString("OTX")}}), OTX::ErrorMissingParameter},
        {mapOf({{"fileName", COtxInt(1)}}), OTX::ErrorParameterType},
        {mapOf({{"fileName", COtxString("a")}, {"fileCache", COtxBool(true)}}), OTX::ErrorParameterType},
        {COtxString("fileName"), OTX::ErrorParameterType},
    };
    for (const auto& c : refused) {
        try {
            helper::GetFileDetails(c.parameters, cache);
            ADD_FAILURE() << c.parameters.ToJSON().String();
        } catch (const COtxException& e) {
            EXPECT_EQ(e.Code(), c.code) << c.parameters.ToJSON().String();
        }
    }
}

TEST(FsHelper, StorageFormatAndPlainTypes) {
    EXPECT_EQ(helper::PlainTypes, (std::set<std::string>{"DDP"}));
    // The empty piece between two commas is kept as an element of its own, so "a,,b" gives three
    // entries.
    EXPECT_EQ(helper::SplitToSet("a,,b"), (std::set<std::string>{"a", "", "b"}));
    // A plain type gets NONE. For the others the current format decides: one that starts with
    // DEFAULTENC, alone or with ":ZIP" after it, gives NONE, and one without it, such as "" or
    // "ZIP", gives DEFAULTENC. Types are compared with their case, so "ddp" is not plain.
    const struct {
        const char* type;
        std::string current;
        std::string expected;
    } cases[] = {
        {"DDP", fs::Formats::NONE, fs::Formats::NONE},
        {"OTX", fs::Formats::NONE, fs::Formats::DEFAULTENC},
        {"OTX", fs::Formats::DEFAULTENC, fs::Formats::NONE},
        {"OTX", "", fs::Formats::DEFAULTENC},
        {"OTX", "ZIP", fs::Formats::DEFAULTENC},
        {"PDX", fs::Formats::DEFAULTENC + ":ZIP", fs::Formats::NONE},
        {"ddp", fs::Formats::NONE, fs::Formats::DEFAULTENC},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helper::GetStorageFormat(c.type, c.current), c.expected) << c.type << c.current;
}

TEST(FsHelper, StoredFilesReadBackThroughTheirRecordedFormat) {
    vormtest::TestStore t;
    const std::string bytes = fstest::sample(70001, 3);
    // Each round overwrites the same file in the same cache, so content or metadata left from the
    // round before would fail the next one.
    for (const std::string& format : {fs::Formats::NONE, fs::Formats::DEFAULTENC, fs::Formats::GZIP,
                                      fs::Formats::DEFAULTENC + ":ZIP", std::string()}) {
        SCOPED_TRACE(format);
        const fs::FileDetails d("file.bin", "OTX");
        {
            // close() is not called: leaving the block releases the stream, and the reads below
            // rely on the content being complete by then.
            auto out = helper::GetOutputStream(t.store(), d, "offline", format);
            // The metadata is set while the output is still open and empty, so finishing the
            // content must not drop it.
            helper::SetMetaData(t.store(), d, "offline", format, COtxMap({{COtxString("k"), COtxInt(1)}}));
            out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_EQ(readStored(t, d, "offline"), bytes);
        const COtxValue meta = t.store()->GetMetaData(d, "offline");
        // The caller's map sits under a key of its own, apart from the format. The whole map is
        // compared, so an extra entry fails too.
        EXPECT_EQ(meta, COtxMap({{COtxString(fs::MetaData::FORMAT), COtxString(format)},
                                 {COtxString("userMetaData"), COtxMap({{COtxString("k"), COtxInt(1)}})}}));
        // Reading through the store instead of the helper skips the decoding and gives the bytes
        // as they were written.
        const std::string atRest = fstest::readAll(*t.store()->OpenInput(d, "offline"));
        // rfind with position 0 is a prefix test, so it takes in both DEFAULTENC and DEFAULTENC
        // with ":ZIP".
        if (format.rfind(fs::Formats::DEFAULTENC, 0) == 0) {
            EXPECT_NE(atRest, bytes);
        }
    }
}

TEST(FsHelper, JsonDataOfAStoredFile) {
    vormtest::TestStore t;
    store(t, fs::FileDetails("ctx", "JSON"), fs::Formats::DEFAULTENC, R"({"b":[1,2],"a":"x"})");
    // The keys are in another order than in the stored text, so the values have to match, not the
    // text.
    EXPECT_EQ(helper::GetJSONData(t.store(), fs::FileDetails("ctx", "JSON"), ""),
              OTX::FromJSON(R"({"a":"x","b":[1,2]})"));
    store(t, fs::FileDetails("bad", "JSON"), fs::Formats::NONE, "{not json");
    EXPECT_THROW(helper::GetJSONData(t.store(), fs::FileDetails("bad", "JSON"), ""), COtxException);
    EXPECT_THROW(helper::GetJSONData(t.store(), fs::FileDetails("missing", "JSON"), ""), std::runtime_error);
}

// A source that delivers some bytes, then fails.
class FailingSource : public std::streambuf {
public:
    // The whole array is readable from the start, so 100 zero bytes are delivered before
    // underflow() is first called.
    FailingSource() { setg(data_, data_, data_ + sizeof data_); }

protected:
    // The read functions of std::istream catch this and set badbit, unless exceptions() asks for a
    // rethrow. A copy that took the stop for the end of the input would replace the old content
    // with 100 zero bytes.
    int_type underflow() override { throw std::runtime_error("read failed"); }

private:
    char data_[100] = {};
};

TEST(FsHelper, FailedStoreKeepsTheOldContent) {
    vormtest::TestStore t;
    const fs::FileDetails d("f", "OTX");
    store(t, d, fs::Formats::DEFAULTENC, "old content");
    FailingSource source;
    std::istream broken(&source);
    EXPECT_ANY_THROW(helper::StoreFile(t.store(), d, "", fs::Formats::DEFAULTENC, broken));
    EXPECT_EQ(readStored(t, d), "old content");
    // A store that was given up must not leave its temporary file behind either.
    for (const auto& path : t.filesOnDisk()) EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
}

// A content whose encoding cannot be set up (no cipher keys, say) is dropped, not stored empty.
TEST(FsHelper, OutputWhoseEncodingCannotBeSetUpStoresNothing) {
    // Only the encoding step fails. Opening the output still reaches the real store, so a new
    // content may already be begun when the exception comes.
    class NoEncoder : public vormtest::ForwardingStore {
    public:
        using ForwardingStore::ForwardingStore;
        fs::OutputStreamPtr EncodeOutput(fs::OutputStreamPtr, const std::string&) override {
            throw std::runtime_error("no encoder");
        }
    };
    vormtest::TestStore t;
    store(t, fs::FileDetails("old", "OTX"), fs::Formats::DEFAULTENC, "old content");
    const std::vector<std::string> files = t.filesOnDisk();
    const auto failing = std::make_shared<NoEncoder>(t.store());
    // "old" would overwrite an existing file and "new" would create one; both have to leave the
    // folder as it was.
    for (const char* name : {"old", "new"}) {
        const fs::FileDetails d(name, "OTX");
        std::istringstream in("content");
        EXPECT_THROW(helper::StoreFile(failing, d, "", fs::Formats::DEFAULTENC, in), std::runtime_error) << name;
        EXPECT_THROW(helper::GetOutputStream(failing, d, "", fs::Formats::DEFAULTENC), std::runtime_error) << name;
    }
    EXPECT_EQ(t.filesOnDisk(), files);
    // The list of files would look the same if the content had been replaced, so the content is
    // read as well.
    EXPECT_EQ(readStored(t, fs::FileDetails("old", "OTX")), "old content");
}

// Unpacking a PDX package stores nothing: its ODX-F and its other members, by their whole paths,
// are the reader's own, each readable again from its start.
TEST(FsHelper, OdxfOfAPdxPackageAndItsOtherFilesUnpackedForTheReader) {
    vormtest::TestStore t;
    const std::string pdx = vormtest::pdxPackage({{"x.odx-f", "first odx-f"},
                                        {"y.ODXF", "second odx-f"},
                                        {"z.bin", "flash data"},
                                        {"README", "no extension"},
                                        {"../../escape.bin", "hostile"},
                                        {"sub/dir/w.hex", "nested"}});
    const helper::PdxContent content = helper::GetPdxContent(t.store(), fstest::input(pdx));
    // An ASSERT, because the next check dereferences the stream.
    ASSERT_TRUE(content.odxf);
    EXPECT_EQ(fstest::readAll(*content.odxf), "second odx-f");  // the later one in name order
    std::vector<std::string> paths;
    for (const auto& [path, file] : content.files) {
        paths.push_back(path);
        // A second Open() that went on where the first one stopped would give different bytes. Two
        // empty reads would also be equal, so the contents of two members are checked by name
        // below.
        EXPECT_EQ(fstest::readAll(*file.Open()), fstest::readAll(*file.Open())) << path;
    }
    // Neither ODX-F is listed, not even x.odx-f, which was passed over for y.ODXF. The path with
    // ".." stays as it was in the package, as a mere key.
    EXPECT_EQ(paths, (std::vector<std::string>{"../../escape.bin", "README", "sub/dir/w.hex", "z.bin"}));
    EXPECT_EQ(fstest::readAll(*content.files.at("z.bin").Open()), "flash data");
    EXPECT_EQ(fstest::readAll(*content.files.at("sub/dir/w.hex").Open()), "nested");
    EXPECT_TRUE(t.store()->ListFiles(fs::Caches::ANY, fs::Categories::ANY).empty());
    // The folder is checked besides the listing, since a leftover file might not be listed by the
    // store.
    EXPECT_TRUE(t.filesOnDisk().empty());

    // A package without an ODX-F is no failure, it only leaves odxf null; bytes that are no
    // package throw.
    EXPECT_FALSE(helper::GetPdxContent(t.store(), fstest::input(vormtest::pdxPackage({{"a.bin", "a"}}))).odxf);
    EXPECT_ANY_THROW(helper::GetPdxContent(t.store(), fstest::input("not a package")));
}

// A store that can take no file unpacks a package all the same: nothing of it is written.
TEST(FsHelper, PdxPackageUnpackedOverAStoreThatTakesNothing) {
    vormtest::TestStore t;
    // With room 0 the first byte written through this store throws: the 5 bytes of "odx-f" are
    // already more than 0. The commit is left to succeed, so only a write can fail.
    const auto full = std::make_shared<vormtest::FullDiskStore>(t.store(), 0, false);
    const std::string pdx = vormtest::pdxPackage({{"a.odx-f", "odx-f"}, {"z.bin", "flash data"}});
    const helper::PdxContent content = helper::GetPdxContent(full, fstest::input(pdx));
    EXPECT_EQ(fstest::readAll(*content.odxf), "odx-f");
    EXPECT_EQ(fstest::readAll(*content.files.at("z.bin").Open()), "flash data");
    EXPECT_TRUE(t.store()->ListFiles(fs::Caches::ANY, fs::Categories::ANY).empty());
    EXPECT_ANY_THROW(helper::GetPdxContent(full, fstest::input("not a package")));
}

}  // namespace
