// The "File" controller of the running VormRuntime: inline transfers in base64 pieces, listing,
// metadata, deletion, caches, and what becomes of unfinished, failed and hostile uploads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/TestStore.h"
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"
#include "util/Base64.h"

namespace fs = std::filesystem;
using vormtest::mapOf;
using vormtest::TransferE2e;
using vormtest::withEntries;

namespace {

COtxValue json(const std::string& text) { return OTX::FromJSON(text); }

// An empty location is sent rather than left out. The calls below find files of the default cache
// with it, whereas in a later "Load" piece the empty text counts as a value of its own.
COtxValue fileParams(const std::string& name, const std::string& type, const std::string& location = "") {
    return mapOf({{"fileName", COtxString(name)}, {"fileType", COtxString(type)}, {"location", COtxString(location)}});
}

// The tests compare this with a whole metadata map, so an extra or absent key fails them as well
// as a wrong value. An upload sent without user metadata is expected to record an empty map, which
// callers pass as COtxMap().
COtxValue expectedMeta(const std::string& format, const COtxValue& user) {
    return COtxMap({{COtxString(Vorm::Fs::MetaData::FORMAT), COtxString(format)}, {COtxString("userMetaData"), user}});
}

// Upload, listing, download and deletion of files of several formats.
TEST_F(TransferE2e, LoadListSaveDescribeAndDeleteInEveryFormat) {
    const std::string plain = fstest::sample(120001, 1);
    const std::string zip = fstest::makeZip({{"a.odx", "<odx/>"}, {"b.bin", fstest::sample(5000, 2)}});
    const std::string encrypted = vormtest::encodeWith(plain, Vorm::Fs::Formats::DEFAULTENC);
    const COtxValue user = json(R"({"origin":"test","n":[1,2]})");
    const struct {
        const char* name;
        const char* type;
        std::string fileFormat;
        std::string upload;
        std::string descriptor;  // recorded in the metadata
        std::string saved;       // what "Save" gives back
        // False only leaves out the check of the bytes on disk; it does not assert that they equal
        // the upload.
        bool encryptedAtRest;
    } cases[] = {
        {"seq.otx", "OTX", "", plain, "DEFAULT", plain, true},
        {"pkg.zip", "OTX", "ZIP", zip, "DEFAULT:ZIP", zip, true},
        {"enc.bin", "OTX", "DEFAULT", encrypted, "DEFAULT", plain, true},  // uploaded encrypted already
        {"box.ddp", "DDP", "", plain, "", plain, false},
        {"empty.otx", "OTX", "", "", "DEFAULT", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.name, c.type, c.upload, 50000,
             mapOf({{"fileFormat", COtxString(c.fileFormat)}, {"userMetaData", user}}));

        const COtxValue listed = valueOf(call("ListFiles", mapOf({{"fileType", COtxString(c.type)}})));
        bool found = false;
        for (const COtxValue& entry : listed.List())
            if (OTX::GetParameter(entry, "fileName", OTX::StringType) == COtxString(c.name)) {
                found = true;
                EXPECT_EQ(entry, withEntries(expectedMeta(c.descriptor, user),
                                             {{"fileName", COtxString(c.name)}, {"fileType", COtxString(c.type)}}));
            }
        EXPECT_TRUE(found) << listed.ToJSON().String();
        EXPECT_EQ(valueOf(call("GetMetaData", fileParams(c.name, c.type))), expectedMeta(c.descriptor, user));

        const fs::path atRest = cacheFolder("external") / c.type / c.name;
        ASSERT_TRUE(fs::is_regular_file(atRest));
        // An empty upload has no plain content that could be recognised on disk, so the comparison
        // is made only for files with bytes in them.
        if (c.encryptedAtRest && !c.upload.empty()) {
            EXPECT_NE(vormtest::readFile(atRest), c.saved);
        }

        const auto saved = save(c.name, c.type);
        EXPECT_EQ(saved.type, "Success") << saved.failure;
        EXPECT_EQ(saved.bytes, c.saved);
        ASSERT_FALSE(saved.pieces.empty());
        EXPECT_EQ(saved.pieces.back(), "");  // the last piece is always empty
        // A piece carries at most 50000 bytes, and base64 turns each started group of 3 bytes into
        // 4 characters: 16667 groups give 66668. Writing i + 1 < size() leaves out the last, empty
        // piece without subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < saved.pieces.size(); ++i) EXPECT_LE(saved.pieces[i].size(), 66668u);

        EXPECT_EQ(answer("Delete", fileParams(c.name, c.type)), "");
        EXPECT_FALSE(fs::exists(atRest));
        EXPECT_EQ(save(c.name, c.type).type, "Fail");
        EXPECT_EQ(answer("Delete", fileParams(c.name, c.type)).rfind("Fail: File not found: ", 0), 0u);
    }
    EXPECT_EQ(valueOf(call("ListFiles")), COtxList());
}

TEST_F(TransferE2e, MultiMegabyteFileInLargePieces) {
    const std::string bytes = fstest::sample((5u << 20) + 7, 3);
    load("big.bin", "FLASH", bytes, 1536 * 1024);  // pieces of three envelopes each
    const auto saved = save("big.bin", "FLASH");
    EXPECT_EQ(saved.type, "Success") << saved.failure;
    // 5242887 / 50000 gives 104 full pieces; the 2 added are the piece with the remaining 42887
    // bytes and the empty one that ends the transfer. For a size that is a multiple of 50000 the
    // formula would be one too high.
    EXPECT_EQ(saved.pieces.size(), bytes.size() / 50000 + 2);
    EXPECT_TRUE(saved.bytes == bytes);
}

// A stored file is decrypted as it is sent, but a wrong key still fails before the first piece.
TEST_F(TransferE2e, WrongKeyFailsBeforeAnyPieceOfALargeFile) {
    const std::string bytes = fstest::sample((3u << 20) + 5, 8);
    load("big.otx", "OTX", bytes, 1536 * 1024);
    // Puts another set of keys in place of the one the file was written with; the restart that
    // follows makes a new process serve the "Save".
    kydtest::writeRegistry(kydtest::registryText(kydtest::makeKeys(7)));
    start();
    const auto saved = save("big.otx", "OTX");
    EXPECT_EQ(saved.type, "Fail");
    // Padding sits at the end of the encrypted data. For this failure to come with no piece sent,
    // the end of the file has to be checked before the first piece goes out.
    EXPECT_NE(saved.failure.find("bad padding"), std::string::npos) << saved.failure;
    EXPECT_TRUE(saved.pieces.empty()) << saved.pieces.size() << " pieces sent";
    // With the right key again the same file comes back whole.
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    start();
    EXPECT_TRUE(save("big.otx", "OTX").bytes == bytes);
}

TEST_F(TransferE2e, SavePiecesFollowTheFiftyThousandByteBoundaries) {
    // The sizes sit at the edges of the 50000-byte split. 0 bytes give only the empty piece; 49999
    // and 50000 both give one piece of 66668 characters and the empty one, since base64 rounds
    // both up to 16667 groups; 100001 gives 66668, 66668, 4 and 0. The upload pieces of 30000
    // bytes do not line up with these boundaries, so a "Save" that merely passed on the uploaded
    // pieces would fail.
    for (const std::size_t n : {0u, 49999u, 50000u, 100001u}) {
        SCOPED_TRACE(n);
        load("f.bin", "OTX", fstest::sample(n, 4), 30000);
        const auto saved = save("f.bin", "OTX");
        std::vector<std::size_t> sizes;
        for (const auto& piece : saved.pieces) sizes.push_back(piece.size());
        std::vector<std::size_t> expected(n / 50000, 66668u);
        if (n % 50000) expected.push_back(VormUtil::base64EncodedLength(n % 50000));
        expected.push_back(0);
        EXPECT_EQ(sizes, expected);
    }
}

TEST_F(TransferE2e, UrlsNamesAndProtocols) {
    // Without "fileName" the URL's file part names the file; the category defaults to "OTX";
    // the scheme is compared in lower case.
    EXPECT_EQ(answer("Load", mapOf({{"URL", COtxString("INLINE://x/y/seq.otx?query")},
                                    {"value", COtxString("YWJj")},
                                    {"first", COtxBool(true)},
                                    {"last", COtxBool(true)}})),
              "seq.otx");
    // "YWJj" is the base64 of "abc". The path x/y and the query are not part of the stored name.
    EXPECT_EQ(save("seq.otx", "OTX").bytes, "abc");
    EXPECT_EQ(
        answer("Load",
               mapOf({{"URL", COtxString("inline://plain")}, {"value", COtxString("")}, {"last", COtxBool(true)}})),
        "plain");
    // No upload of this name was open and "first" was not sent, so the one piece both starts and
    // completes the upload, and an empty value gives an empty file.
    EXPECT_EQ(save("plain", "OTX").bytes, "");

    const struct {
        COtxValue parameters;
        std::string failure;
    } failures[] = {
        {mapOf({{"URL", COtxString("no-scheme/a")}, {"value", COtxString("")}}), "unrecognised UNC format no-scheme/a"},
        {mapOf({{"URL", COtxString("HTTP://host/b")}, {"value", COtxString("")}}), "unsupported protocol http://"},
        {mapOf({{"URL", COtxString("inline://a")}, {"value", COtxString("YW=j")}, {"last", COtxBool(true)}}),
         "Invalid base64: padding before the end at offset 2"},
        {mapOf({{"URL", COtxString("inline://a")}, {"value", COtxString("YWJj")}, {"last", COtxString("yes")}}), ""},
        {mapOf({{"URL", COtxString("inline://a")}}), ""},
    };
    for (const auto& f : failures) {
        const COtxValue response = call("Load", f.parameters);
        EXPECT_EQ(typeOf(response), "Fail") << f.parameters.ToJSON().String();
        if (!f.failure.empty()) {
            EXPECT_EQ(valueOf(response), COtxString(f.failure));
        }
    }
    // The two files are seq.otx and plain: the failed loads above have stored nothing.
    EXPECT_EQ(valueOf(call("ListFiles", mapOf({{"location", COtxString("external")}}))).List().size(), 2u);

    // "Save" gives one answer for another scheme and for no scheme at all, where "Load" tells them
    // apart.
    EXPECT_EQ(answer("Save", withEntries(fileParams("seq.otx", "OTX"), {{"URL", COtxString("file:///seq.otx")}})),
              "Fail: Only protocol inline:// is supported");
    EXPECT_EQ(answer("Save", withEntries(fileParams("seq.otx", "OTX"), {{"URL", COtxString("seq.otx")}})),
              "Fail: Only protocol inline:// is supported");
    EXPECT_EQ(answer("load", COtxMap()), "Fail: Unsupported request: load");
}

// A dropped, failed or mismatched upload never replaces the stored file, and leaves nothing
// behind in the cache.
TEST_F(TransferE2e, OnlyTheLastPieceCompletesAnUpload) {
    load("f.otx", "OTX", "good content", 100);
    // The uploads below replace the content of this file but must not add another, so one list
    // serves for the checks before and after the restart.
    const std::vector<std::string> good{"external/OTX/f.otx"};

    // "first" starts over: the bytes of the dropped upload are gone.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "dropped ", true, false)), "Success");
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "new ", true, false)), "Success");
    EXPECT_EQ(save("f.otx", "OTX").bytes, "good content");
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "content", false, true)), "Success");
    EXPECT_EQ(save("f.otx", "OTX").bytes, "new content");

    // A failed piece fails the rest of its upload up to its last piece; then a piece starts a
    // new one.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "half", true, false)), "Success");
    // This piece has neither "first" nor "last", so after its failure the upload stays known as
    // failed and still waits for its last piece. It also omits "fileType" and yet belongs to the
    // same upload, since the type defaults to "OTX".
    COtxValue bad = mapOf({{"URL", COtxString("inline://f.otx")}, {"value", COtxString("%%%%")}});
    EXPECT_EQ(answer("Load", bad), "Fail: Invalid base64: character 0x25 at offset 0");
    // The last piece is answered with the earlier reason instead of being stored as a file holding
    // "rest", and it ends the failed upload.
    EXPECT_EQ(valueOf(loadPiece("f.otx", "OTX", "rest", false, true)),
              COtxString("Upload of f.otx failed at an earlier piece: Invalid base64: character 0x25 at offset 0"));
    EXPECT_EQ(save("f.otx", "OTX").bytes, "new content");
    // Without "first" this piece would continue an upload that is still open. That the result is
    // "whole", with neither "half" nor "rest" before it, shows that the failed upload is gone
    // together with its bytes.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "whole", false, true)), "Success");
    EXPECT_EQ(save("f.otx", "OTX").bytes, "whole");

    // An upload keeps the cache and format of its first piece: a piece naming others fails and
    // drops it.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "part", true, false, mapOf({{"location", COtxString("offline")}}))),
              "Success");
    EXPECT_EQ(answer("Load", mapOf({{"URL", COtxString("inline://f.otx")},
                                    {"value", COtxString("")},
                                    {"location", COtxString("external")},
                                    {"last", COtxBool(true)}})),
              "Fail: Upload of f.otx was started with location \"offline\" and fileFormat \"\"; it is dropped");
    // Sent without "first": the mismatch above dropped the old upload, so this piece opens a new
    // one, in the "offline" cache and with no format, for the next check.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "x", false, false, mapOf({{"location", COtxString("offline")}}))),
              "Success");
    EXPECT_EQ(answer("Load", mapOf({{"URL", COtxString("inline://f.otx")},
                                    {"value", COtxString("")},
                                    {"location", COtxString("offline")},
                                    {"fileFormat", COtxString("ZIP")},
                                    {"last", COtxBool(true)}})),
              "Fail: Upload of f.otx was started with location \"offline\" and fileFormat \"\"; it is dropped");
    EXPECT_EQ(save("f.otx", "OTX", "offline").type, "Fail");  // never completed there
    EXPECT_EQ(dataFilesOnDisk(), good);

    // An upload left open when the runtime ends is dropped.
    EXPECT_EQ(typeOf(loadPiece("f.otx", "OTX", "unfinished", true, false)), "Success");
    // g.otx has no stored version while f.otx has one: after the restart the first must be absent
    // and the second unchanged.
    EXPECT_EQ(typeOf(loadPiece("g.otx", "OTX", "unfinished", true, false)), "Success");
    runtime_->closeInput();
    EXPECT_EQ(runtime_->waitForExit(), 0);
    start();
    EXPECT_EQ(save("f.otx", "OTX").bytes, "whole");
    EXPECT_EQ(save("g.otx", "OTX").type, "Fail");
    EXPECT_EQ(dataFilesOnDisk(), good);
}

// Later pieces may leave "location" and "fileFormat" out: they continue the upload opened by the
// first piece, in its cache and format. A piece that names another value, the empty text
// included, fails the upload and nothing is stored.
TEST_F(TransferE2e, LaterPiecesMayLeaveOutLocationAndFileFormat) {
    const COtxValue none = COtxMap();
    const COtxValue offline = mapOf({{"location", COtxString("offline")}});
    const COtxValue zip = mapOf({{"fileFormat", COtxString("ZIP")}});
    const COtxValue offlineZip = mapOf({{"location", COtxString("offline")}, {"fileFormat", COtxString("ZIP")}});
    const struct {
        const char* name;
        std::vector<COtxValue> pieces;  // "a", "b", "c", ...: the first with "first", the last with "last"
        const char* cache;              // where the file is stored; nullptr: the upload fails at its last piece
        const char* descriptor;
    } cases[] = {
        {"offline-then-none", {offline, none, none}, "offline", "DEFAULT"},
        {"zip-then-none", {zip, none, none}, "external", "DEFAULT:ZIP"},
        {"both-then-either", {offlineZip, offline, zip, none}, "offline", "DEFAULT:ZIP"},
        {"none-then-offline", {none, offline}, nullptr, ""},
        {"offline-then-empty", {offline, mapOf({{"location", COtxString("")}})}, nullptr, ""},
        {"zip-then-empty", {zip, none, mapOf({{"fileFormat", COtxString("")}})}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Each piece is one letter, so the order and number of the pieces can be read from the
            // stored bytes: the four pieces of "both-then-either" must give "abcd".
            const std::string part(1, static_cast<char>('a' + i));
            bytes += part;
            const bool last = i + 1 == c.pieces.size();
            const std::string answered = valueOf(loadPiece(c.name, "OTX", part, i == 0, last, c.pieces[i])).String();
            // In the failing cases only the last piece names a different value, so each piece
            // before it must still be answered with the file name.
            if (c.cache || !last) {
                EXPECT_EQ(answered, c.name);
            } else {
                EXPECT_NE(answered.find("was started with location"), std::string::npos) << answered;
            }
        }
        // Both caches are read, so that a file put into the wrong one is noticed; a failed upload
        // must be in neither.
        for (const char* cache : {"offline", "external"}) {
            const auto saved = save(c.name, "OTX", cache);
            // c.cache is tested first because comparing a std::string with a null pointer is
            // undefined.
            if (c.cache && std::string(cache) == c.cache) {
                EXPECT_EQ(saved.type, "Success") << saved.failure;
                EXPECT_EQ(saved.bytes, bytes);
                EXPECT_EQ(valueOf(call("GetMetaData", fileParams(c.name, "OTX", cache))),
                          expectedMeta(c.descriptor, COtxMap()));
            } else {
                EXPECT_EQ(saved.type, "Fail") << cache;
            }
        }
    }
}

// An upload that names no cache stays, content and metadata, in the default cache of its first
// piece, also when "SetDefaultCache" changes the default before its last piece.
TEST_F(TransferE2e, AnUploadWithoutCacheStaysInTheDefaultCacheItBeganIn) {
    const struct {
        const char* name;
        COtxValue location;  // of every piece
        const char* began;   // the default cache at the first piece
        const char* then;    // the default cache at the last piece
    } cases[] = {
        {"left-out", COtxMap(), "external", "offline"},
        {"empty", mapOf({{"location", COtxString("")}}), "external", "offline"},
        {"back", COtxMap(), "offline", "external"},
    };
    // The default left by one case carries over into the next, "offline" after the first, so each
    // case sets its own starting default before its first piece.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(answer("SetDefaultCache", mapOf({{"location", COtxString(c.began)}})), "");
        EXPECT_EQ(valueOf(loadPiece(c.name, "OTX", "ab", true, false, c.location)).String(), c.name);
        ASSERT_EQ(answer("SetDefaultCache", mapOf({{"location", COtxString(c.then)}})), "");
        EXPECT_EQ(valueOf(loadPiece(c.name, "OTX", "cd", false, true, c.location)).String(), c.name);
        // The cache is named here, since an empty location would now look in the new default.
        const auto saved = save(c.name, "OTX", c.began);
        EXPECT_EQ(saved.type, "Success") << saved.failure;
        EXPECT_EQ(saved.bytes, "abcd");
        EXPECT_EQ(valueOf(call("GetMetaData", fileParams(c.name, "OTX", c.began))), expectedMeta("DEFAULT", COtxMap()));
        // Metadata written to the default cache of the last piece would go unnoticed if only the
        // content were checked.
        EXPECT_EQ(answer("GetMetaData", fileParams(c.name, "OTX", c.then)).rfind("Fail: ", 0), 0u);
        EXPECT_EQ(save(c.name, "OTX", c.then).type, "Fail");
    }
}

// Whatever "fileFormat" an upload of any type names, either "Save" gives back what was uploaded
// (decrypted, for a file uploaded encrypted already), or the upload's first piece fails naming
// the label and nothing is stored. Labels compare exactly: "zip" and "default" are labels of
// their own.
TEST_F(TransferE2e, EveryTypeAndFileFormatReadsBackOrFailsAtTheFirstPiece) {
    // The table shows how the descriptor is formed. "DDP" files get "NONE:" before the label and
    // other types "DEFAULT:", so "GZIP" becomes "NONE:GZIP" or "DEFAULT:GZIP"; the empty label
    // gives "" or "DEFAULT". Labels beginning with "DEFAULT" are recorded as they are. So are, for
    // "DDP", those beginning with "NONE", while for the other types "NONE:ZIP" becomes
    // "DEFAULT:NONE:ZIP" and "NONE:DEFAULT" stays unchanged. The four refused labels hold
    // "DEFAULT" behind something other than "NONE:".
    const struct {
        std::string label;
        bool refused;
        bool encrypted;          // the upload is encrypted already; "Save" decrypts it
        std::string plainType;   // descriptor recorded for "DDP", stored as it is
        std::string otherTypes;  // descriptor recorded for the others, stored encrypted
    } labels[] = {
        {"", false, false, "", "DEFAULT"},
        {"NONE", false, false, "NONE", "DEFAULT:NONE"},
        {"NONE:ZIP", false, false, "NONE:ZIP", "DEFAULT:NONE:ZIP"},
        {"ZIP", false, false, "NONE:ZIP", "DEFAULT:ZIP"},
        {"zip", false, false, "NONE:zip", "DEFAULT:zip"},
        {"GZIP", false, false, "NONE:GZIP", "DEFAULT:GZIP"},
        {"PDX", false, false, "NONE:PDX", "DEFAULT:PDX"},
        {"DDP", false, false, "NONE:DDP", "DEFAULT:DDP"},
        {"PKZIP", false, false, "NONE:PKZIP", "DEFAULT:PKZIP"},
        {"IDEA", false, false, "NONE:IDEA", "DEFAULT:IDEA"},
        {"AES", false, false, "NONE:AES", "DEFAULT:AES"},
        {"ENC:ZIP", false, false, "NONE:ENC:ZIP", "DEFAULT:ENC:ZIP"},
        {"GZIP:x", false, false, "NONE:GZIP:x", "DEFAULT:GZIP:x"},
        {"some label", false, false, "NONE:some label", "DEFAULT:some label"},
        {"default", false, false, "NONE:default", "DEFAULT:default"},
        {"DEFAULT", false, true, "DEFAULT", "DEFAULT"},
        {"DEFAULT:ZIP", false, true, "DEFAULT:ZIP", "DEFAULT:ZIP"},
        {"NONE:DEFAULT", false, false, "NONE:DEFAULT", "NONE:DEFAULT"},
        {"xDEFAULT", true, false, "", ""},
        {"ZIP:DEFAULT", true, false, "", ""},
        {"GZIP:DEFAULT", true, false, "", ""},
        {"AES:DEFAULT", true, false, "", ""},
    };
    // The same bytes go up under ZIP, GZIP, PDX and other labels, so a label has to be recorded
    // without being checked against the content.
    const std::string sample = fstest::sample(3001, 5);
    // A stored unit specification feeds the units of the runtime, as a test further down shows, so
    // this type is uploaded from a real fixture instead of sample bytes.
    const std::string unitSpec = vormtest::readFile(VORM_UNITSPEC_FIXTURE);
    // A new name for each combination keeps a stored file or a failed upload of one from affecting
    // the next.
    int n = 0;
    for (const char* type : {"OTX", "DDP", "PDX", "FLASH", "UNITSPEC"}) {
        const std::string plain = std::string(type) == "UNITSPEC" ? unitSpec : sample;
        for (const auto& l : labels) {
            const std::string name = "f" + std::to_string(n++);
            SCOPED_TRACE(std::string(type) + " / \"" + l.label + "\"");
            // The page's side of the encryption is played by encodeWith, with the keys of the test
            // process. "Save" must therefore give back the plain bytes and not the ones uploaded.
            const std::string upload = l.encrypted ? vormtest::encodeWith(plain, Vorm::Fs::Formats::DEFAULTENC) : plain;
            const COtxValue extra = mapOf({{"fileFormat", COtxString(l.label)}});
            const std::size_t half = upload.size() / 2;
            const COtxValue first = loadPiece(name, type, upload.substr(0, half), true, false, extra);
            // Sent also when the first piece was refused: it has to repeat the reason, and it ends
            // the failed upload.
            const COtxValue last = loadPiece(name, type, upload.substr(half), false, true, extra);
            if (l.refused) {
                const std::string failure = valueOf(first).String();
                EXPECT_EQ(typeOf(first), "Fail");
                EXPECT_NE(failure.find("\"" + l.label + "\""), std::string::npos) << failure;
                EXPECT_EQ(valueOf(last).String(), "Upload of " + name + " failed at an earlier piece: " + failure);
                EXPECT_EQ(save(name, type).type, "Fail");
                continue;
            }
            ASSERT_EQ(typeOf(first), "Success") << valueOf(first);
            ASSERT_EQ(typeOf(last), "Success") << valueOf(last);
            const auto saved = save(name, type);
            EXPECT_EQ(saved.type, "Success") << saved.failure;
            EXPECT_TRUE(saved.bytes == plain) << saved.bytes.size() << " bytes";
            const std::string& descriptor = std::string(type) == "DDP" ? l.plainType : l.otherTypes;
            EXPECT_EQ(valueOf(call("GetMetaData", fileParams(name, type))), expectedMeta(descriptor, COtxMap()));
        }
    }
}

// Without cipher keys a file stored encrypted cannot be written: its upload fails at its first
// piece and stores nothing (not listed, not on disk, and "Save" answers as for a file that is not
// there), and a file stored before keeps its content.
TEST_F(TransferE2e, AnUploadWithoutCipherKeysStoresNothing) {
    load("old.otx", "OTX", "old content", 100);
    // Files, listing and raw bytes are recorded while the keys still work; the runs without keys
    // must leave each of them as it is here.
    const std::vector<std::string> files = dataFilesOnDisk();
    const COtxValue listed = valueOf(call("ListFiles"));
    const fs::path oldAtRest = cacheFolder("external") / "OTX" / "old.otx";
    const std::string oldBytes = vormtest::readFile(oldAtRest);
    const fs::path registry = std::getenv("VORM_REGISTRY");
    // The first round deletes the registry file, the second creates it again with empty text; both
    // must lead to the same failure.
    for (const bool registryFile : {false, true}) {
        SCOPED_TRACE(registryFile ? "a registry without the keys" : "no registry");
        if (registryFile) {
            kydtest::writeRegistry("");
        } else {
            fs::remove(registry);
        }
        start();
        const std::string missing = "Fail: Cipher key configuration missing: ";
        const struct {
            // The three pieces cover a whole upload in one piece, an upload whose first piece is
            // not its last, and one that would replace a stored file.
            const char* name;
            bool last;
        } pieces[] = {{"w1", true}, {"f1", false}, {"old.otx", true}};
        for (const auto& p : pieces) {
            const COtxValue response = loadPiece(p.name, "OTX", "content", true, p.last);
            EXPECT_EQ((typeOf(response) + ": " + valueOf(response).ToString().String()).rfind(missing, 0), 0u)
                << p.name << ": " << valueOf(response).ToString().String();
        }
        EXPECT_EQ(valueOf(call("ListFiles")), listed);
        EXPECT_EQ(dataFilesOnDisk(), files);
        // The answer for a name that was never uploaded serves as the pattern: with "never"
        // replaced by "w1" it must be the exact answer for w1. The assertion after it makes sure
        // that the name occurs in the text, since otherwise the replacement would change nothing.
        const std::string notThere = save("never", "OTX").failure;
        ASSERT_NE(notThere.find("never"), std::string::npos) << notThere;
        for (const char* name : {"w1", "f1"}) {
            const auto saved = save(name, "OTX");
            EXPECT_EQ(saved.type, "Fail") << name;
            EXPECT_EQ(saved.failure, std::regex_replace(notThere, std::regex("never"), name));
        }
        // f1 was sent without "last", so its failure is still remembered; this piece is answered
        // with that reason and ends the upload.
        EXPECT_EQ(valueOf(loadPiece("f1", "OTX", "rest", false, true))
                      .String()
                      .rfind("Upload of f1 failed at an earlier piece: Cipher key configuration missing: ", 0),
                  0u);
        EXPECT_EQ(dataFilesOnDisk(), files);
    }
    EXPECT_EQ(vormtest::readFile(oldAtRest), oldBytes);
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    start();
    EXPECT_EQ(save("old.otx", "OTX").bytes, "old content");
}

TEST_F(TransferE2e, PieceSizeAndOpenUploadsAreBounded) {
    // 8388612 characters are 4 more than the limit of 8388608. Base64 comes in groups of 4, so
    // this is the smallest well-formed length above the limit, and "A" is a valid character: the
    // size is the only thing to refuse.
    const std::string tooLarge((8u << 20) + 4, 'A');
    // The last piece of its upload, so that the failed upload does not stay open.
    EXPECT_EQ(answer("Load", mapOf({{"URL", COtxString("inline://big")},
                                    {"value", COtxString(tooLarge)},
                                    {"last", COtxBool(true)}})),
              "Fail: Piece of big too large: 8388612 base64 characters (at most 8388608)");
    // Each of these uploads stays open because "last" is false, and together they reach the limit
    // exactly, so the next name is refused at its first piece.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(typeOf(loadPiece("open" + std::to_string(i), "OTX", "x", true, false)), "Success") << i;
    EXPECT_EQ(valueOf(loadPiece("one-more", "OTX", "x", true, false)),
              COtxString("Too many open uploads (at most 32): cannot start one-more"));
    // Completing open0 frees a place, which the next upload takes. The refusal in between must not
    // have touched open0, whose bytes are "x" from the loop and "y" from here.
    EXPECT_EQ(typeOf(loadPiece("open0", "OTX", "y", false, true)), "Success");
    EXPECT_EQ(typeOf(loadPiece("one-more", "OTX", "z", true, true)), "Success");
    EXPECT_EQ(save("open0", "OTX").bytes, "xy");
}

TEST_F(TransferE2e, HostileNamesStayInsideTheCache) {
    // A stored file lies at cache / type / name, so the type could lead out of the cache as well
    // as the name. Both therefore carry path parts here, some with backslashes or a drive letter.
    const struct {
        const char* name;
        const char* type;
    } names[] = {{"../../../../escape", "OTX"}, {"a/b\\c", "../.."},       {"..", "."}, {".meta-x", "OTX"},
                 {"/etc/passwd", "/"},          {"C:\\Windows\\x", "UNIT"}};
    int n = 0;
    for (const auto& h : names) {
        const std::string content = "content " + std::to_string(n++);
        load(h.name, h.type, content, 100);
        // Each file is read right after its own upload, so two names falling on one file would not
        // show here; the number of listed files below reveals that.
        EXPECT_EQ(save(h.name, h.type).bytes, content) << h.name;
    }
    const COtxValue listed = valueOf(call("ListFiles"));
    EXPECT_EQ(listed.List().size(), std::size(names));
    for (const auto& path : dataFilesOnDisk()) EXPECT_EQ(path.rfind("external/", 0), 0u) << path;
    EXPECT_FALSE(fs::exists(temp_ / "escape"));
    // "Delete" must find each file under the name and type as they were sent, whatever the file is
    // called on disk.
    for (const auto& h : names) EXPECT_EQ(answer("Delete", fileParams(h.name, h.type)), "") << h.name;
    EXPECT_TRUE(dataFilesOnDisk().empty());
}

TEST_F(TransferE2e, StoredUnitSpecificationReplacesTheUnits) {
    const COtxValue before = valueOf(call("GetCountryGroups"));
    EXPECT_TRUE(OTX::GetParameter(before, "allGroups", OTX::EmptyType).List().empty()) << before.ToJSON().String();
    load("UnitSpec.xml", "UNITSPEC", vormtest::readFile(VORM_UNITSPEC_FIXTURE), 1000);
    const std::string groups = answer("GetCountryGroups");
    // The answer is searched as JSON text, so the quotes keep "EU" from matching inside a longer
    // name.
    EXPECT_NE(groups.find("\"EU\""), std::string::npos) << groups;
    EXPECT_EQ(answer("SetCountryGroup", mapOf({{"groupName", COtxString("NA")}})), R"({"selectedGroup":"NA"})");
    EXPECT_EQ(valueOf(call("GetMetaData", fileParams("UnitSpec.xml", "UNITSPEC"))), expectedMeta("DEFAULT", COtxMap()));
}

TEST_F(TransferE2e, Caches) {
    EXPECT_EQ(valueOf(call("ListCaches")), json(R"(["offline","external"])"));
    EXPECT_TRUE(fs::is_directory(cacheFolder("offline")));
    EXPECT_TRUE(fs::is_directory(cacheFolder("external")));

    EXPECT_EQ(answer("AddCache", mapOf({{"name", COtxString("tmp")}})), "");
    EXPECT_TRUE(fs::is_directory(cacheFolder("tmp")));
    EXPECT_EQ(answer("AddCache", mapOf({{"name", COtxString("tmp")}})), "");  // the same folder again
    EXPECT_EQ(valueOf(call("ListCaches")), json(R"(["offline","external","tmp"])"));

    const COtxValue space = valueOf(call("GetFreeSpace"));
    EXPECT_EQ(space.Type(), OTX::IntegerType);
    EXPECT_GT(space.Int(), 0);
    EXPECT_GT(valueOf(call("GetFreeSpace", mapOf({{"location", COtxString("tmp")}}))).Int(), 0);

    // Uploads without a location go to the default cache.
    EXPECT_EQ(answer("SetDefaultCache", mapOf({{"location", COtxString("tmp")}})), "");
    load("in-tmp", "OTX", "t", 10);
    EXPECT_TRUE(fs::is_regular_file(cacheFolder("tmp") / "OTX" / "in-tmp"));
    EXPECT_EQ(valueOf(call("ListFiles", mapOf({{"location", COtxString("tmp")}}))).List().size(), 1u);
    // Refused because "tmp" is the default at this point; the same call succeeds further down,
    // after the default has gone back to "external".
    EXPECT_EQ(answer("RemoveCache", mapOf({{"name", COtxString("tmp")}})),
              "Fail: The default cache cannot be removed: tmp");
    EXPECT_EQ(answer("SetDefaultCache"), "");  // back to "external"
    load("in-external", "OTX", "e", 10);
    EXPECT_TRUE(fs::is_regular_file(cacheFolder("external") / "OTX" / "in-external"));
    EXPECT_EQ(answer("RemoveCache", mapOf({{"name", COtxString("tmp")}})), "");
    EXPECT_EQ(valueOf(call("ListCaches")), json(R"(["offline","external"])"));
    EXPECT_TRUE(fs::is_regular_file(cacheFolder("tmp") / "OTX" / "in-tmp"));  // files are kept

    const std::pair<const char*, COtxValue> failures[] = {
        {"RemoveCache", mapOf({{"name", COtxString("tmp")}})},
        {"SetDefaultCache", mapOf({{"location", COtxString("nope")}})},
        {"GetFreeSpace", mapOf({{"location", COtxString("nope")}})},
    };
    EXPECT_EQ(answer(failures[0].first, failures[0].second), "Fail: Unknown cache: tmp");
    EXPECT_EQ(answer(failures[1].first, failures[1].second), "Fail: Unknown cache: nope");
    EXPECT_EQ(answer(failures[2].first, failures[2].second), "Fail: Unknown cache: nope");
    EXPECT_EQ(typeOf(call("ListFiles", mapOf({{"location", COtxInt(1)}}))), "Fail");
    EXPECT_EQ(typeOf(call("AddCache")), "Fail");

    // Each pair holds the name sent and how the failure shows it: control characters appear as \x
    // and two hex digits, so a line feed becomes \x0A, while slashes and backslashes stay as they
    // are. The name with a zero byte is built with its length of 3, since as a C string it would
    // end after "a".
    const std::pair<std::string, const char*> invalid[] = {{"", ""},
                                                           {".", "."},
                                                           {"..", ".."},
                                                           {"a/b", "a/b"},
                                                           {"..\\x", "..\\x"},
                                                           {"a\nb", "a\\x0Ab"},
                                                           {"a\x7F", "a\\x7F"},
                                                           {std::string("a\0b", 3), "a\\x00b"},
                                                           {"../../outside", "../../outside"}};
    for (const auto& [name, shown] : invalid) {
        EXPECT_EQ(answer("AddCache", mapOf({{"name", COtxString(name)}})),
                  std::string("Fail: Invalid cache name: ") + shown);
    }
    EXPECT_EQ(valueOf(call("ListCaches")), json(R"(["offline","external"])"));
    EXPECT_FALSE(fs::exists(cacheFolder("").parent_path().parent_path() / "outside"));
}

}  // namespace
