// The "VURODED" stream factory: registration, every format in every direction, packed formats,
// refusals, and failures on damaged input.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "outside/VormFileStore/TemporaryFile.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/KydStreamFactory.h"
#include "streamfactory/PDXTranscoder.h"
#include "streamfactory/ZipTranscoder.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;

namespace {

// Gives a new factory on each call, found by its registered name as the file store would find it.
std::shared_ptr<StreamFactory> factory() { return StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED"); }

// The stream is closed before the sink is read, because an encoder can write its last block or
// trailer only once it knows the data has ended.
std::string encodeWithOutput(StreamFactory& f, const std::string& plain, const std::string& format) {
    auto sink = fstest::output();
    auto out = f.CreateOutputEncoder(sink, format);
    out->write(plain.data(), static_cast<std::streamsize>(plain.size()));
    CloseStream(*out);
    return sink->str();
}

// The close belongs to the decoding: damage that shows only at the end of the data, such as a
// short last block, can surface as late as that call.
std::string decodeWithOutput(StreamFactory& f, const std::string& encoded, const std::string& format) {
    auto sink = fstest::output();
    auto out = f.CreateOutputDecoder(sink, format);
    out->write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    CloseStream(*out);
    return sink->str();
}

// Holding the pointer by value keeps a decoder created in the call expression alive while it is
// read.
std::string viaInput(InputStreamPtr in) { return fstest::readAll(*in); }

// The message of what fn throws, or "" when it throws nothing.
template <class Fn>
std::string errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    // An exception with an empty message would look the same as no exception, so the failure tests
    // rely on a non-empty text.
    return "";
}

const std::string FirstMember = "the first member by name";
// The member that sorts first by name is added second, so a decoder that went by position in the
// archive would return c.bin or b.txt and fail the tests.
std::string threeMemberZip() {
    return fstest::makeZip({{"c.bin", fstest::sample(5000, 1)}, {"a.txt", FirstMember}, {"b.txt", "second"}});
}

TEST(KydStreamFactory, RegisteredBeforeMainWithItsVersion) {
    // Nothing in this program refers to the producer: it is linked whole and registers itself.
    auto a = factory();
    EXPECT_NE(dynamic_cast<KydStreamFactory*>(a.get()), nullptr);
    // The first factory is still held by a, so the second cannot reuse its address and the
    // comparison proves a new object.
    EXPECT_NE(a, factory());
    EXPECT_EQ(KydStreamFactory::GetComponentName(), "KydStreamFactory");
    EXPECT_EQ(KydStreamFactory::GetComponentVersion(), "6.3.0.3");
    EXPECT_EQ(KydStreamFactory::GetComponentDate(), "Thu Jan 20 11:56:50 GMTST 2022");
    // Equal addresses show that repeated calls return the same static string, not a fresh copy.
    EXPECT_EQ(&KydStreamFactory::GetComponentVersion(), &KydStreamFactory::GetComponentVersion());
}

// For NONE the pointers themselves are compared: the factory must hand back the caller's stream
// without a wrapper.
TEST(KydStreamFactory, NoneIsTheStreamItselfAndUnknownFormatsAreRefused) {
    auto f = factory();
    auto in = fstest::input("x");
    auto out = fstest::output();
    EXPECT_EQ(f->CreateInputEncoder(in, Formats::NONE), in);
    EXPECT_EQ(f->CreateInputDecoder(in, Formats::NONE), in);
    EXPECT_EQ(f->CreateOutputEncoder(out, Formats::NONE), out);
    EXPECT_EQ(f->CreateOutputDecoder(out, Formats::NONE), out);

    // The wording tells which call refused: "encoding", "decoding", or neither for a transcoder.
    // NONE and DDP work as streams but have no transcoder, and the packed formats can only be
    // decoded from an input. Each refusal comes before the stream is touched, so the cases can
    // share in and out.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { f->CreateTranscoder(Formats::NONE); }, "Unsupported format: " + Formats::NONE},
        {[&] { f->CreateTranscoder(Formats::DDP); }, "Unsupported format: " + Formats::DDP},
        {[&] { f->CreateTranscoder(""); }, "Unsupported format: "},
        {[&] { f->CreateOutputDecoder(out, Formats::PKZIP); }, "Unsupported decoding format: " + Formats::PKZIP},
        {[&] { f->CreateOutputDecoder(out, "ENC:ZIP"); }, "Unsupported decoding format: ENC:ZIP"},
        {[&] { f->CreateOutputEncoder(out, Formats::PDX); }, "Unsupported encoding format: " + Formats::PDX},
        {[&] { f->CreateInputEncoder(in, Formats::PKZIP); }, "Unsupported encoding format: " + Formats::PKZIP},
        {[&] { f->CreateInputDecoder(in, "zip"); }, "Unsupported decoding format: zip"},
        {[&] { f->CreateInputDecoder(in, ""); }, "Unsupported decoding format: "},
        {[&] { f->CreateInputDecoder(in, "gzip"); }, "Unsupported decoding format: gzip"},  // exact case
        {[&] { f->CreateInputDecoder(in, Formats::GZIP + " "); },
         "Unsupported decoding format: " + Formats::GZIP + " "},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.message);
}

TEST(KydStreamFactory, EveryFormatRoundTripsInEveryDirection) {
    auto f = factory();
    for (const std::string& format :
         {Formats::GZIP, Formats::AESENC, Formats::DEFAULTENC, Formats::IDEAENC, Formats::DDP}) {
        // 15, 16 and 17 lie around the 16-byte AES block, 0 checks empty data, and 100003 is a
        // long input that ends 3 bytes into a block (6250 * 16 = 100000).
        for (size_t n : {0, 1, 15, 16, 17, 100003}) {
            SCOPED_TRACE(format + " length " + std::to_string(n));
            // Odd lengths (1, 15, 17, 100003) pass true as the last argument and even ones (0, 16)
            // pass false, so both kinds of sample occur.
            const std::string plain = fstest::sample(n, static_cast<unsigned>(n + 1), n % 2 == 1);
            // The output encoder's bytes are the reference for the other directions in this round.
            const std::string encoded = encodeWithOutput(*f, plain, format);
            // Both encoders write the same bytes (one DDP layering for all four directions) ...
            EXPECT_EQ(viaInput(f->CreateInputEncoder(fstest::input(plain), format)), encoded);
            // ... and both decoders read them.
            EXPECT_EQ(viaInput(f->CreateInputDecoder(fstest::input(encoded), format)), plain);
            EXPECT_EQ(decodeWithOutput(*f, encoded, format), plain);
            if (format == Formats::DDP) {
                // AES(GZIP(data)): AES-decrypting gives gzip data.
                const std::string gz = viaInput(f->CreateInputDecoder(fstest::input(encoded), Formats::AESENC));
                // Undoing the layers one at a time fixes their order, which a plain round trip
                // would not notice if both sides swapped it.
                EXPECT_EQ(viaInput(f->CreateInputDecoder(fstest::input(gz), Formats::GZIP)), plain);
                // DDP has no transcoder, so the checks below do not apply to it.
                continue;
            }
            auto transcoder = f->CreateTranscoder(format);
            std::ostringstream e, d;
            // Both calls return the number of bytes produced, not consumed: the encoded size here,
            // the plain length n for Decode.
            EXPECT_EQ(transcoder->Encode(*fstest::input(plain), e), static_cast<int64_t>(encoded.size()));
            EXPECT_EQ(e.str(), encoded);
            EXPECT_EQ(transcoder->Decode(*fstest::input(encoded), d), static_cast<int64_t>(n));
            EXPECT_EQ(d.str(), plain);
        }
    }
}

// A round trip also succeeds when both sides use the same wrong key, so the factory's bytes are
// compared with streams built directly from the test's keys.
TEST(KydStreamFactory, CiphersUseTheConfiguredKeys) {
    auto f = factory();
    const std::string plain = fstest::sample(1001, 4);
    const auto& keys = kydtest::processKeys();
    EncryptingInputStream aes(fstest::input(plain), "AES256", keys.aesKey, keys.aesIv);
    EncryptingInputStream idea(fstest::input(plain), "idea-cbc", keys.ideaKey, keys.ideaIv);
    // Read once into a string because the stream cannot be read again and two formats, AESENC and
    // DEFAULTENC, must both match it.
    const std::string aesBytes = fstest::readAll(aes);
    EXPECT_EQ(encodeWithOutput(*f, plain, Formats::AESENC), aesBytes);
    EXPECT_EQ(encodeWithOutput(*f, plain, Formats::DEFAULTENC), aesBytes);
    EXPECT_EQ(encodeWithOutput(*f, plain, Formats::IDEAENC), fstest::readAll(idea));
}

TEST(KydStreamFactory, PkzipGivesTheFirstMember) {
    auto f = factory();
    const std::string zip = threeMemberZip();
    EXPECT_EQ(viaInput(f->CreateInputDecoder(fstest::input(zip), Formats::PKZIP)), FirstMember);
    auto transcoder = f->CreateTranscoder(Formats::PKZIP);
    EXPECT_NE(dynamic_cast<ZipTranscoder*>(transcoder.get()), nullptr);
    std::ostringstream out;
    EXPECT_EQ(transcoder->Decode(*fstest::input(zip), out), static_cast<int64_t>(FirstMember.size()));
    EXPECT_EQ(out.str(), FirstMember);
    // A directory never counts as the first member.
    const std::string dirFirst = fstest::makeZip({{"0/", ""}, {"1.txt", "file"}});
    // "0/" sorts before "1.txt", so the directory would be chosen if entries were taken by name
    // alone.
    EXPECT_EQ(viaInput(f->CreateInputDecoder(fstest::input(dirFirst), Formats::PKZIP)), "file");

    const std::string empty = fstest::makeZip({});
    // The archive is opened while the decoder is created, so the error comes without reading from
    // the result.
    EXPECT_EQ(errorOf([&] { f->CreateInputDecoder(fstest::input(empty), Formats::PKZIP); }),
              "Failed to extract file data");
    std::ostringstream nothing;
    EXPECT_EQ(errorOf([&] { transcoder->Decode(*fstest::input(empty), nothing); }), "Failed to extract file data");
    // The member is looked up before copying starts, so a failed decode has written nothing.
    EXPECT_EQ(nothing.str(), "");
    EXPECT_EQ(errorOf([&] { transcoder->Encode(*fstest::input(""), nothing); }), "Zip Encoding not supported.");
}

TEST(KydStreamFactory, PdxAndEncZipUnpackAnIdeaEncryptedArchive) {
    auto f = factory();
    const std::string zip = threeMemberZip();
    const std::string packed = encodeWithOutput(*f, zip, Formats::IDEAENC);
    // IDEA encryption is expected to add no padding: the result is exactly as long as the archive.
    // A wrong key therefore has to show in the ZIP step.
    EXPECT_EQ(packed.size(), zip.size());
    // The last name has text on both sides of "ENC:ZIP", which shows that this marker is
    // recognised inside a longer format name.
    for (const std::string& format : {Formats::PDX, std::string("ENC:ZIP"), std::string("RUVEXENC:ZIP|x")}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(viaInput(f->CreateInputDecoder(fstest::input(packed), format)), FirstMember);
        auto transcoder = f->CreateTranscoder(format);
        EXPECT_NE(dynamic_cast<PDXTranscoder*>(transcoder.get()), nullptr);
        std::ostringstream out;
        EXPECT_EQ(transcoder->Decode(*fstest::input(packed), out), static_cast<int64_t>(FirstMember.size()));
        EXPECT_EQ(out.str(), FirstMember);
        EXPECT_EQ(errorOf([&] { transcoder->Encode(*fstest::input(""), out); }), "PDX Encoding not supported.");
    }
    // "PDX" must match exactly.
    EXPECT_EQ(errorOf([&] { f->CreateInputDecoder(fstest::input(packed), "PDX2"); }),
              "Unsupported decoding format: PDX2");
}

TEST(KydStreamFactory, DamagedInputFailsAndLeavesNoTemporaryFile) {
    auto f = factory();
    const std::string plain = fstest::sample(40000, 6, true);
    const std::string zip = threeMemberZip();
    const std::string aes = encodeWithOutput(*f, plain, Formats::AESENC);
    const std::string ddp = encodeWithOutput(*f, plain, Formats::DDP);
    const std::string gz = encodeWithOutput(*f, plain, Formats::GZIP);
    const std::string packed = encodeWithOutput(*f, zip, Formats::IDEAENC);
    // Data made with other keys.
    const auto other = kydtest::makeKeys(99);
    auto otherAes = fstest::output();
    {
        EncryptingOutputStream s(otherAes, "AES256", other.aesKey, other.aesIv);
        // The content is valid gzip data, so the same bytes serve the AES and the DDP case, and
        // the key is the only thing wrong in either.
        s << gz;
        s.close();
    }
    auto otherIdea = fstest::output();
    {
        EncryptingOutputStream s(otherIdea, "idea-cbc", other.ideaKey, other.ideaIv);
        // A valid archive again, so that the PDX case fails because of the key and not the
        // content.
        s << zip;
        s.close();
    }
    // The cuts differ on purpose in what they leave. Three bytes off the AES data break its block
    // length, while 16 off the DDP data remove one whole block and keep the length a multiple of
    // 16. Thirty bytes off the archive take its end record, which is 22 bytes long without a
    // comment.
    const struct {
        const char* what;
        std::string format;
        std::string data;
    } cases[] = {
        {"AES truncated", Formats::AESENC, aes.substr(0, aes.size() - 3)},
        {"AES wrong key", Formats::DEFAULTENC, otherAes->str()},
        {"DDP truncated", Formats::DDP, ddp.substr(0, ddp.size() - 16)},
        {"DDP wrong key", Formats::DDP, otherAes->str()},
        {"DDP not encrypted", Formats::DDP, gz},
        {"GZIP truncated", Formats::GZIP, gz.substr(0, gz.size() - 4)},
        {"GZIP garbage", Formats::GZIP, plain},
        {"PKZIP garbage", Formats::PKZIP, plain},
        {"PKZIP truncated", Formats::PKZIP, zip.substr(0, zip.size() - 30)},
        {"PDX wrong key", Formats::PDX, otherIdea->str()},
        {"PDX truncated", Formats::PDX, packed.substr(0, packed.size() - 30)},
        {"ENC:ZIP not encrypted", "ENC:ZIP", zip},
        {"PDX empty", Formats::PDX, ""},
    };
    // Taken after the test data is built, so only the decoding below can change the count.
    const int before = vormtest::openDescriptorCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Creation and reading sit in one call because the formats fail at different moments: a
        // wrong AES key on creation, damaged gzip data possibly not until it is read.
        EXPECT_NE(errorOf([&] { viaInput(f->CreateInputDecoder(fstest::input(c.data), c.format)); }), "");
        const bool packedFormat = c.format == Formats::PKZIP || c.format == Formats::PDX || c.format == "ENC:ZIP";
        // The output decoder refuses these formats by name, which would satisfy the check without
        // looking at the data, so the transcoder is used instead.
        if (packedFormat) {
            std::ostringstream out;
            EXPECT_NE(errorOf([&] { f->CreateTranscoder(c.format)->Decode(*fstest::input(c.data), out); }), "");
        } else {
            EXPECT_NE(errorOf([&] { decodeWithOutput(*f, c.data, c.format); }), "");
        }
        // Checked after each case, so a leaked descriptor is reported under the case that caused
        // it.
        EXPECT_EQ(vormtest::openDescriptorCount(), before);
    }
    // The descriptor count would miss a file that was closed but not deleted, so the folder itself
    // must be empty too.
    EXPECT_TRUE(std::filesystem::is_empty(TemporaryFile::folder()));
}

TEST(KydStreamFactory, ManyThreadsAtOnce) {
    // Shared read-only by the threads. Making it also loads the process's keys before the first
    // thread starts.
    const std::string packed = encodeWithOutput(*factory(), threeMemberZip(), Formats::IDEAENC);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads with ten rounds of two checks make 160 comparisons, each thread using its own
    // factory.
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // An exception leaving a thread's function would terminate the whole test program, so
            // it is counted as a failure and ends that thread's rounds.
            try {
                auto f = factory();
                for (int i = 0; i < 10; ++i) {
                    // Length and content vary with the round and the thread, so data mixed up
                    // between threads would show as a mismatch.
                    const std::string plain = fstest::sample(10000 + static_cast<size_t>(i), static_cast<unsigned>(t));
                    const std::string ddp = encodeWithOutput(*f, plain, Formats::DDP);
                    if (viaInput(f->CreateInputDecoder(fstest::input(ddp), Formats::DDP)) != plain) ++failures;
                    if (viaInput(f->CreateInputDecoder(fstest::input(packed), Formats::PDX)) != FirstMember) ++failures;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    // Joining first means that no increment is still to come when the total is compared.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
