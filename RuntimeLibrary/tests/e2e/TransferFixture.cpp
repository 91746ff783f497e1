/*
 * Drives a VormRuntime process by requests and turns its responses into plain strings that a test
 * can compare. Each request takes a fresh number from nextId_, and its responses are looked up by
 * that number. Files go in as base64 pieces that must each be confirmed, and come back as
 * "Progress" responses that are decoded and joined. The temp folder outlives a restart of the
 * process, so a test can check what the caches kept.
 */
#include "RuntimeLibrary/tests/e2e/TransferFixture.h"

#include <algorithm>
#include <cstdlib>

#include "RuntimeLibrary/tests/MapOf.h"
#include "outside/Valdex/Valdex.h"
#include "streamfactory/tests/TestKeys.h"
#include "util/Base64.h"

namespace fs = std::filesystem;

namespace vormtest {

TransferE2e::TransferE2e() {
    // The runtime's caches lie below %PROGRAMDATA%/Harlund/Vorm/caches/.
    ::setenv("PROGRAMDATA", (temp_ / "programdata").c_str(), 1);
    // The environment and the registry are in place before start(), so the first process already
    // runs with them.
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
    start();
}

void TransferE2e::start() {
    // Destroys the old RuntimeProcess before the new one is built. The assignment alone would
    // build the new one first, and both would share the same caches for a moment.
    runtime_.reset();
    runtime_ = std::make_unique<RuntimeProcess>(std::vector<std::string>{}, temp_.path());
}

fs::path TransferE2e::cacheFolder(const std::string& cache) const {
    return temp_ / "programdata" / "Harlund" / "Vorm" / "caches" / cache;
}

COtxValue TransferE2e::call(const std::string& request, const COtxValue& parameters) {
    const long long id = nextId_++;
    runtime_->request(request, id, parameters);
    return runtime_->finalResponse(id);
}

std::string TransferE2e::typeOf(const COtxValue& response) const {
    if (response.Type() == OTX::EmptyType) return "(none)";
    return OTX::GetParameter(response, "type", OTX::StringType).String();
}

COtxValue TransferE2e::valueOf(const COtxValue& response) const {
    if (response.Type() == OTX::EmptyType) return COtxValue();
    return OTX::GetParameter(response, "value", OTX::EmptyType);
}

std::string TransferE2e::answer(const std::string& request, const COtxValue& parameters) {
    const COtxValue response = call(request, parameters);
    const COtxValue value = valueOf(response);
    // Values other than text become JSON, so a map can be checked as text beginning with "{".
    const std::string text = value.Type() == OTX::StringType ? value.String() : value.ToJSON().String();
    return typeOf(response) == "Success" ? text : typeOf(response) + ": " + text;
}

COtxValue TransferE2e::loadPiece(const std::string& fileName, const std::string& fileType, const std::string& bytes,
                                 bool first, bool last, const COtxValue& extra) {
    COtxValue p = withEntries(extra, {{"URL", COtxString("inline://host/folder/file.bin")},
                                      {"fileName", COtxString(fileName)},
                                      {"fileType", COtxString(fileType)},
                                      {"value", COtxString(VormUtil::base64Encode(bytes))},
                                      {"first", COtxBool(first)},
                                      {"last", COtxBool(last)}});
    return call("Load", p);
}

void TransferE2e::load(const std::string& fileName, const std::string& fileType, const std::string& bytes,
                       std::size_t pieceSize, const COtxValue& extra) {
    std::size_t offset = 0;
    // Runs at least once, so an empty file still goes out as one empty piece that is both first
    // and last. Ten bytes with a pieceSize of 4 go as 4, 4 and 2 bytes at offsets 0, 4 and 8, and
    // only the piece ending at 10 is last. pieceSize must be at least 1, or offset would never
    // move.
    do {
        const std::size_t n = std::min(pieceSize, bytes.size() - offset);
        const bool first = offset == 0;
        const bool last = offset + n == bytes.size();
        const COtxValue response = loadPiece(fileName, fileType, bytes.substr(offset, n), first, last, extra);
        ASSERT_EQ(typeOf(response), "Success") << valueOf(response).ToString().String();
        ASSERT_EQ(valueOf(response), COtxString(fileName));
        offset += n;
    } while (offset < bytes.size());
}

TransferE2e::Saved TransferE2e::save(const std::string& fileName, const std::string& fileType,
                                     const std::string& location) {
    // Keeps the number instead of using call(), because the "Progress" responses are looked up by
    // it afterwards.
    const long long id = nextId_++;
    runtime_->request("Save", id,
                      mapOf({{"URL", COtxString("inline://")},
                             {"fileName", COtxString(fileName)},
                             {"fileType", COtxString(fileType)},
                             {"location", COtxString(location)}}));
    Saved saved;
    const COtxValue final = runtime_->finalResponse(id);
    saved.type = typeOf(final);
    if (saved.type == "Success") {
        EXPECT_EQ(valueOf(final), COtxString(fileName));
    }
    if (saved.type == "Fail") saved.failure = valueOf(final).ToString().String();
    for (const COtxValue& r : runtime_->responsesOf(id)) {
        if (typeOf(r) != "Progress") continue;
        EXPECT_EQ(OTX::GetParameter(r, "response", OTX::StringType).String(), "Save");
        saved.pieces.push_back(valueOf(r).String());
        // Each piece is base64 of its own, so it is decoded before joining; padding could
        // otherwise land inside the text.
        saved.bytes += VormUtil::base64Decode(saved.pieces.back());
    }
    return saved;
}

std::vector<std::string> TransferE2e::dataFilesOnDisk() const {
    std::vector<std::string> files;
    // The empty name leaves a trailing separator, so parent_path() gives the caches folder itself.
    const fs::path root = cacheFolder("").parent_path();
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind(".meta-", 0) != 0)
            files.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no specified order, so sorting makes the list comparable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vormtest
