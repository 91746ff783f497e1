// Files stored through the store and the "VURODED" factory, recorded with the runtime's format
// descriptors (storage format, or storage format ":" the caller's format), read back.
#include <gtest/gtest.h>

#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;

namespace {

// The runtime's rules: the storage format of an upload and the descriptor it records.
std::string storageFormat(const std::string& type, const std::string& fileFormat) {
    // The search matches the format anywhere in the text. An upload that is already encrypted this
    // way is stored as it is, not encrypted a second time.
    if (fileFormat.find(Formats::DEFAULTENC) != std::string::npos) return Formats::NONE;
    if (type == "DDP") return Formats::NONE;
    return Formats::DEFAULTENC;
}
std::string descriptor(const std::string& storage, const std::string& fileFormat) {
    // Without a storage format only the caller's format is recorded, so "ZIP" stays "ZIP".
    // Otherwise the storage format leads: with "ZIP" it gives DEFAULTENC, a colon and "ZIP", and
    // with an empty format DEFAULTENC alone.
    if (storage == Formats::NONE) return fileFormat;
    return fileFormat.empty() ? storage : storage + ":" + fileFormat;
}

TEST(StoredFormats, UploadsReadBackThroughTheirRecordedDescriptor) {
    vormtest::TempDir root;
    auto factory = StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
    auto store = CreateFileStoreObject(factory, nullptr);
    store->AddCache("external", (root / "external").string());
    store->SetDefaultCache("external");

    const std::string plain = fstest::sample(30000, 2, true);
    const std::string first = "first member";
    // The text expected from a packed zip is that of a.odx-f, although b.bin is listed before it.
    const std::string zip = fstest::makeZip({{"b.bin", "b"}, {"a.odx-f", first}});
    auto encode = [&](const std::string& data, const std::string& format) {
        auto sink = fstest::output();
        auto out = factory->CreateOutputEncoder(sink, format);
        *out << data;
        // Closed before the sink is read, so that what the encoder still holds reaches the sink.
        CloseStream(*out);
        return sink->str();
    };
    const std::string packed = encode(zip, Formats::IDEAENC);
    const std::string aes = encode(plain, Formats::AESENC);

    // The same upload can give two results. As "OTX" with "ENC:ZIP", packed gets a storage layer,
    // and reading takes off that layer alone and returns packed. As "DDP" it is stored unchanged
    // under "ENC:ZIP", and reading decodes it down to the first member.
    const struct {
        const char* type;
        std::string fileFormat;
        std::string upload;
        std::string expected;  // "" with error: the read must fail
        const char* error;
    } cases[] = {
        {"OTX", "", plain, plain, nullptr},
        {"OTX", "ZIP", zip, zip, nullptr},
        {"OTX", Formats::DEFAULTENC, aes, plain, nullptr},  // uploaded encrypted already
        {"OTX", "ENC:ZIP", packed, packed, nullptr},
        {"PDX", "PDX", packed, packed, nullptr},
        {"DDP", "", plain, plain, nullptr},
        {"DDP", "ENC:ZIP", packed, first, nullptr},
        {"DDP", "PDX", packed, first, nullptr},
        {"DDP", "ZIP", zip, "", "Unsupported decoding format: ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.fileFormat);
        const FileDetails d("file", c.type);
        const std::string storage = storageFormat(c.type, c.fileFormat);
        {
            // The block destroys the stream before the metadata is set and the file is read back.
            auto out = store->EncodeOutput(store->OpenOutput(d, ""), storage);
            *out << c.upload;
        }
        OTX::ValueMap meta;
        meta[COtxString(MetaData::FORMAT)] = COtxString(descriptor(storage, c.fileFormat));
        store->SetMetaData(COtxMap(meta), d, "");
        // With NONE the stored bytes are the upload itself, so the comparison makes sense only for
        // the other formats.
        if (storage != Formats::NONE) {
            EXPECT_NE(fstest::readAll(*store->OpenInput(d, "")), c.upload);  // encrypted at rest
        }

        // Taken from the store and not from the local value, so the metadata's round trip is
        // tested too.
        const std::string recorded = store->GetMetaData(d, "").Map().at(COtxString(MetaData::FORMAT)).String();
        try {
            const std::string back = fstest::readAll(*store->DecodeInput(store->OpenInput(d, ""), recorded));
            // Reached only when the read succeeded, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(back, c.expected);
        } catch (const std::runtime_error& e) {
            // The null check must stop the test first, because the comparison below needs a
            // message to compare with.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // A stored PDX package gives its first member through a second decoding as "PDX".
    const FileDetails pdx("file", "PDX");
    // Reads the file that the table's only row of type "PDX" left behind. The first decoding
    // removes the storage layer, and the second opens the package.
    auto stored = store->DecodeInput(store->OpenInput(pdx, ""), Formats::DEFAULTENC);
    EXPECT_EQ(fstest::readAll(*store->DecodeInput(stored, Formats::PDX)), first);
}

}  // namespace
