/*
 * Moves files between streams and a file store, and works out the format strings that describe how
 * the content is encoded. Writers first choose a storage format from the file's type and the
 * format it arrives in, then combine it with that format into the descriptor kept in the metadata.
 * Writing goes through an encoding output stream that is either closed to complete the file or
 * aborted when something throws. Reading opens the stored input, which can also be parsed as JSON.
 * A PDX archive is split into one in-memory ODX-F document and file ranges for the other members,
 * which can be reopened later.
 */
#include "RuntimeLibrary/FileStoreHelper.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "RuntimeLibrary/membuf.h"
#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/Sinks.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "outside/VormFileStore/ZipContent.h"
#include "util/Strings.h"

namespace Vorm::FsHelper {

namespace fs = Vorm::Fs;

// GetStorageFormat matches these exactly, case included. Further types go into the same text,
// separated by commas without spaces, because SplitToSet does not trim.
const std::set<std::string> PlainTypes = SplitToSet("DDP");

// True only when the listing succeeded and holds no such name.
bool IsMissing(fs::FileStore& store, const fs::FileDetails& details, const std::string& cache) {
    try {
        for (const fs::FileDetailsEx& listed : store.ListFiles(cache, details.Category()))
            if (listed.Name() == details.Name()) return false;
    } catch (const std::exception&) {
        // A cache that cannot be listed proves nothing about the file, so it is not reported as
        // missing.
        return false;
    }
    return true;
}

// The cache is handed back through the reference and becomes empty when the parameters name none;
// whatever the caller had in it is overwritten.
std::shared_ptr<fs::FileDetails> GetFileDetails(const COtxValue& parameters, std::string& cache) {
    const std::string name = OTX::GetParameter(parameters, "fileName", OTX::StringType).String();
    const std::string category =
        OTX::GetOptionalParameter(parameters, "fileType", COtxString(""), OTX::StringType).String();
    cache = OTX::GetOptionalParameter(parameters, "fileCache", COtxString(""), OTX::StringType).String();
    return std::make_shared<fs::FileDetails>(name, category);
}

fs::InputStreamPtr GetInputStream(const StorePtr& store, const fs::FileDetails& details, const std::string& cache) {
    return fs::OpenStoredInput(*store, details, cache);
}

COtxValue GetJSONData(const StorePtr& store, const fs::FileDetails& details, const std::string& cache) {
    const fs::InputStreamPtr decoded = GetInputStream(store, details, cache);
    std::ostringstream text;
    // The whole decoded file is held in memory before parsing, so this suits small documents only.
    store->Copy(*decoded, text, 8192);
    return OTX::FromJSON(text.str());
}

fs::OutputStreamPtr GetOutputStream(const StorePtr& store, const fs::FileDetails& details, const std::string& cache,
                                    const std::string& format) {
    const fs::OutputStreamPtr output = store->OpenOutput(details, cache);
    try {
        return store->EncodeOutput(output, format);
    } catch (...) {
        fs::AbortStream(*output);  // released as it is, it would complete the file empty
        throw;
    }
}

namespace {

COtxValue metaDataOf(const std::string& format, const COtxValue& userMetaData) {
    return COtxMap(
        {{COtxString(fs::MetaData::FORMAT), COtxString(format)}, {COtxString("userMetaData"), userMetaData}});
}

}  // namespace

void SetMetaData(const StorePtr& store, const fs::FileDetails& details, const std::string& cache,
                 const std::string& format, const COtxValue& userMetaData) {
    store->SetMetaData(metaDataOf(format, userMetaData), details, cache);
}

std::string GetStorageFormat(const std::string& type, const std::string& currentFormat) {
    // Content that arrives default encrypted is not encrypted a second time. This test comes
    // before the type, so it holds for every type.
    if (fs::StoredFormat::IsDefaultEncrypted(currentFormat)) return fs::Formats::NONE;
    if (PlainTypes.count(type)) return fs::Formats::NONE;
    return fs::Formats::DEFAULTENC;
}

// With a storage encoding the descriptor joins both formats. With none, the content lies in the
// store as it came, and the cases below decide whether fileFormat can stand alone as its
// descriptor.
std::string GetFormatDescriptor(const std::string& storageFormat, const std::string& fileFormat) {
    if (storageFormat != fs::Formats::NONE) return fs::StoredFormat{storageFormat, fileFormat}.Descriptor();
    const std::string readAs = fs::StoredFormat::Parse(fileFormat).encoding;
    if (readAs == fs::Formats::NONE) return fileFormat;
    // The format begins with an encoding of its own, which a reader would take for the storage
    // encoding. The NONE prefix fills that place, so "X" is kept as NONE, a colon and "X".
    if (!fs::StoredFormat::IsDefaultEncrypted(fileFormat)) return fs::Formats::NONE + ":" + fileFormat;
    // Default encrypted content keeps its name, as that encoding really is the outermost one.
    // Another spelling that counts as default encrypted but does not parse to DEFAULTENC is
    // refused below.
    if (readAs == fs::Formats::DEFAULTENC) return fileFormat;
    throw std::invalid_argument("Unsupported fileFormat \"" + fileFormat +
                                "\": a file encrypted already is named \"" + fs::Formats::DEFAULTENC + "\" or \"" +
                                fs::Formats::DEFAULTENC + ":\" followed by its own format");
}

const std::string ContainerKey = "ddpContainer";

// Metadata that is no map, lacks the key or holds something other than a string gives an empty
// text, the same value for which StoreFile writes no key.
std::string ContainerOf(const COtxValue& metaData) {
    if (metaData.Type() != OTX::MapType) return "";
    const auto found = metaData.Map().find(COtxString(ContainerKey));
    return found != metaData.Map().end() && found->second.Type() == OTX::StringType ? found->second.String() : "";
}

void StoreFile(const StorePtr& store, const fs::FileDetails& details, const std::string& cache,
               const std::string& format, std::istream& source, const std::string& container) {
    // Outside the try block, since GetOutputStream aborts its own stream when it fails.
    const fs::OutputStreamPtr output = GetOutputStream(store, details, cache, format);
    try {
        COtxValue metaData = metaDataOf(format, COtxMap());
        if (!container.empty()) metaData.Map().insert({COtxString(ContainerKey), COtxString(container)});
        // Set while the output is still open, so a failure here aborts the content instead of
        // leaving a completed file without its metadata.
        store->SetMetaData(metaData, details, cache);
        store->Copy(source, *output, 8192);
        // Closing is inside the try block too: an error while completing the file also ends in the
        // abort.
        fs::CloseStream(*output);
    } catch (...) {
        fs::AbortStream(*output);
        throw;
    }
}

// Each call makes a new stream over the same range, so one packed file can be read repeatedly.
fs::InputStreamPtr PackedFile::Open() const { return std::make_shared<fs::TemporaryInputStream>(file, offset, length); }

namespace {

// The member's bytes where they lie unpacked; a stream of another kind is copied aside.
PackedFile packed(fs::FileStore& store, std::istream& member) {
    if (auto* unpacked = dynamic_cast<fs::TemporaryInputStream*>(&member)) {
        // Takes over the range without copying; the member stream is not meant to be read
        // afterwards.
        const fs::TemporaryInputStream::Rest rest = unpacked->takeRest();
        return {rest.file, rest.offset, rest.length};
    }
    fs::TemporaryOutputStream copy;
    const int64_t length = store.Copy(member, copy, 8192);
    copy.close();
    return {copy.file(), 0, static_cast<off_t>(length)};
}

}  // namespace

PdxContent GetPdxContent(const StorePtr& store, const fs::InputStreamPtr& pdx) {
    const fs::InputStreamPtr decoded = store->DecodeInput(pdx, "PDX");
    PdxContent content;
    // Members by their whole path in the archive.
    std::vector<std::string> repeated;
    const auto members = fs::ZipContent::GetFileStreams(*decoded, fs::ZipContent::Limits{}, repeated);
    for (const std::string& path : repeated) {
        int& copies = content.repeated[path];
        // The first mention of a path already means two copies, so a path listed twice in repeated
        // ends at 3.
        copies = copies == 0 ? 2 : copies + 1;
    }
    for (const auto& [details, stream] : members) {
        const std::string path = details.Category() + details.Name();
        std::string base, extension;
        if (VormUtil::splitExtension(path, base, extension)) {
            // Upper case lets "odx-f" match as well; the cast to unsigned char is needed because
            // toupper is undefined for negative values.
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        // This member is kept apart from files. If the archive has several, the last one visited
        // replaces the earlier ones.
        if (extension == "ODX-F" || extension == "ODXF") {
            auto buffer = std::make_shared<membuf>();
            fs::VormOutputSink sink(buffer);
            store->Copy(*stream, sink, 8192);
            // Moves the read position to the start, so the returned stream delivers the document
            // from its first byte.
            buffer->pubseekpos(0, std::ios::in);
            content.odxf = std::make_shared<fs::VormInputSink>(buffer);
            content.odxfPath = path;
            continue;
        }
        content.files.emplace(path, packed(*store, *stream));
    }
    return content;
}

// Fields are split at commas and kept untrimmed, and duplicates collapse: "a,b,a" gives two. Empty
// text gives an empty set, "a,,b" includes an empty field, but a trailing comma as in "a," adds
// none.
std::set<std::string> SplitToSet(const std::string& text) {
    std::set<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, ',')) fields.insert(field);
    return fields;
}

}  // namespace Vorm::FsHelper
