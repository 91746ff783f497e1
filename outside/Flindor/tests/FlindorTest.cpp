// The sessions and data blocks of an ODX-F document, their data files read from a file store.
#include <gtest/gtest.h>

#include <sstream>

#include "outside/Flindor/CFlindor.h"
#include "outside/Flindor/FlindorVersion.h"
#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "platform/xml/XmlError.h"
#include "testsupport/TestEnv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only "GZIP", enough to show that a data file is read in its recorded format.
class GzipFactory : public Vorm::Fs::StreamFactory {
public:
    // Needs no return statement, as refuse is marked noreturn and throws.
    Vorm::Fs::InputStreamPtr CreateInputEncoder(Vorm::Fs::InputStreamPtr, const std::string& f) override { refuse(f); }
    // The way of a stored GZIP file back to its plain bytes; another format is refused by name.
    Vorm::Fs::InputStreamPtr CreateInputDecoder(Vorm::Fs::InputStreamPtr source, const std::string& f) override {
        if (f != Vorm::Fs::Formats::GZIP) refuse(f);
        return std::make_shared<Vorm::Fs::InflatingInputStream>(source);
    }
    Vorm::Fs::OutputStreamPtr CreateOutputEncoder(Vorm::Fs::OutputStreamPtr target, const std::string& f) override {
        if (f != Vorm::Fs::Formats::GZIP) refuse(f);
        return std::make_shared<Vorm::Fs::DeflatingOutputStream>(target);
    }
    Vorm::Fs::OutputStreamPtr CreateOutputDecoder(Vorm::Fs::OutputStreamPtr, const std::string& f) override {
        refuse(f);
    }
    std::shared_ptr<Vorm::Fs::Transcoder> CreateTranscoder(const std::string& f) override { refuse(f); }

private:
    [[noreturn]] static void refuse(const std::string& format) { throw std::runtime_error("format " + format); }
};

using vormtest::failureOf;

class Flindor : public ::testing::Test {
protected:
    // The cache must exist before it can become the default. The two files cover both cases:
    // app.bin without a recorded format and cal.bin compressed.
    void SetUp() override {
        store_ = Vorm::Fs::CreateFileStoreObject(std::make_shared<GzipFactory>(), nullptr);
        store_->AddCache("flash", (temp_ / "cache").string());
        store_->SetDefaultCache("flash");
        // The length is given because the first byte is 0, at which a plain C string would already
        // end.
        put("app.bin", "", std::string("\x00\x01\x02\xFF", 4));
        put("cal.bin", Vorm::Fs::Formats::GZIP, "calibration");
    }
    // Stores a file the way ReadDataBlock expects it: category FLASH, and for encoded content the
    // format in its metadata.
    void put(const std::string& name, const std::string& format, const std::string& bytes) {
        const Vorm::Fs::FileDetails details(name, "FLASH");
        {
            // The inner block ends the stream before the metadata is set. An empty format must not
            // reach the factory, which would refuse it.
            auto out = store_->EncodeOutput(store_->OpenOutput(details, ""), format);
            *out << bytes;
        }
        // Without this entry a reader could not know that the bytes need inflating.
        if (!format.empty()) store_->SetMetaData(COtxMap({{COtxString("format"), COtxString(format)}}), details, "");
    }
    std::shared_ptr<OTX::CFlindor> flash(const std::string& text) {
        std::istringstream in(text);
        return OTX::CreateFlindor(in, store_);
    }
    std::shared_ptr<OTX::CFlindor> ecu() {
        return flash(vormtest::readFile(std::filesystem::path(FLINDOR_TEST_DATA) / "ecu.odx-f"));
    }

    // Declared before store_ and therefore destroyed after it, so the store is released while its
    // cache directory still has an owner.
    vormtest::TempDir temp_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
};

TEST_F(Flindor, SessionsAndTheirBlocks) {
    const COtxValue sessions = ecu()->GetSessions();
    // The keys of each map come out in alphabetical order, sessions and blocks in document order.
    // Inline is listed although it has no data file.
    EXPECT_EQ(sessions.ToJSON().String(), R"([{"blocks":["Code","Calibration"],"session":"Application"},)"
                                          R"({"blocks":["Boot","Inline"],"session":"Bootloader"}])");
    // The leading :: tells the namespace from the fixture class of the same name.
    EXPECT_EQ(::Flindor::GetComponentName(), "Flindor");
}

TEST_F(Flindor, DataBlocksFromTheStoreInTheirRecordedFormat) {
    const auto flash = ecu();
    // The bytes 00 and FF show that the content is handled as binary and neither cut nor
    // converted.
    EXPECT_EQ(flash->ReadDataBlock("Application", "Code"), (Bytes{0x00, 0x01, 0x02, 0xFF}));
    const Bytes calibration = flash->ReadDataBlock("Application", "Calibration");
    EXPECT_EQ(std::string(calibration.begin(), calibration.end()), "calibration");
}

TEST_F(Flindor, BlocksThatCannotBeRead) {
    const auto flash = ecu();
    // Deleted after the document was read, so the last case shows that a data file is opened when
    // its block is asked for.
    store_->DeleteFile(Vorm::Fs::FileDetails("app.bin", "FLASH"), "");
    // Calibration is a block and no session, and Boot belongs to Bootloader, so neither is found
    // where it is looked for.
    const struct {
        std::string session, block, failure;
    } cases[] = {
        {"Calibration", "Code", "Unknown flash session: Calibration"},
        {"Application", "Boot", "Unknown data block Boot in flash session Application"},
        {"Bootloader", "Boot", "Data format INTEL-HEX of data block Boot is not supported"},
        {"Bootloader", "Inline", "Data block Inline has no data file"},
        {"Application", "Code", "Data file app.bin of data block Code: "},
    };
    // Compares the beginning alone: in the last case the store's own message follows, which is not
    // fixed here.
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { flash->ReadDataBlock(c.session, c.block); }).substr(0, c.failure.size()), c.failure);
    // An empty FLASH is accepted, and so is a null store. The unknown session is reported before
    // the missing store.
    EXPECT_EQ(failureOf([] {
                  std::istringstream in("<ODX><FLASH/></ODX>");
                  OTX::CreateFlindor(in, nullptr)->ReadDataBlock("a", "b");
              }),
              "Unknown flash session: a");
}

TEST_F(Flindor, DocumentsThatCannotBeRead) {
    EXPECT_THROW(flash("<ODX><FLASH>"), vorm::xml::XmlError);
    EXPECT_EQ(failureOf([&] { flash("<ODX><DIAG-LAYER-CONTAINER/></ODX>"); }), "Not an ODX-F flash document: no FLASH");
    // The MEM has no DATABLOCKS, so its ID table is empty, and one dangling reference refuses the
    // whole document.
    EXPECT_EQ(failureOf([&] {
                  flash(
                      "<ODX><FLASH><ECU-MEMS><ECU-MEM><MEM><SESSIONS><SESSION><SHORT-NAME>S</SHORT-NAME>"
                      "<DATABLOCK-REFS><DATABLOCK-REF ID-REF=\"nowhere\"/></DATABLOCK-REFS></SESSION></SESSIONS>"
                      "</MEM></ECU-MEM></ECU-MEMS></FLASH></ODX>");
              }),
              "ODX-F: SESSION S refers to unknown DATABLOCK-REF ID \"nowhere\"");
}

}  // namespace
