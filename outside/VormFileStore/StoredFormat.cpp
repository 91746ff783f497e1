/*
 * Takes format descriptors apart, joins and classifies them, and opens a stored file decoded by
 * the one in its metadata. The functions work on plain text and keep no state. OpenStoredInput
 * passes the recorded text whole to the store's DecodeInput, without going through Parse.
 */
#include "outside/VormFileStore/StoredFormat.h"

#include "outside/VormFileStore/FileStoreConstants.h"

namespace Vorm::Fs {

namespace {

const std::string PackedFlashware = "ENC:ZIP";

bool isFormatConstant(const std::string& text) {
    for (const auto* f : {&Formats::NONE, &Formats::GZIP, &Formats::AESENC, &Formats::DEFAULTENC, &Formats::IDEAENC,
                          &Formats::DDP, &Formats::PKZIP, &Formats::PDX})
        if (text == *f) return true;
    return false;
}

}  // namespace

StoredFormat StoredFormat::Parse(const std::string& descriptor) {
    if (descriptor.empty()) return {Formats::NONE, ""};
    const auto colon = descriptor.find(':');
    // Only the first colon splits, and only after a known constant: "DEFAULT:A:B" gives DEFAULT
    // with label "A:B", while "ENC:ZIP" stays whole as the encoding.
    if (colon != std::string::npos && isFormatConstant(descriptor.substr(0, colon)))
        return {descriptor.substr(0, colon), descriptor.substr(colon + 1)};
    return {descriptor, ""};
}

std::string StoredFormat::Descriptor() const {
    // "NONE:ODX" parses to NONE with label "ODX" and comes back as "ODX", which Parse would then
    // read as an encoding.
    if (encoding == Formats::NONE) return label;
    if (label.empty()) return encoding;
    return encoding + ":" + label;
}

bool StoredFormat::IsDefaultEncrypted(const std::string& descriptor) {
    return descriptor.find(Formats::DEFAULTENC) != std::string::npos;
}

bool StoredFormat::IsPacked(const std::string& descriptor) {
    // PDX has to be the whole text, whereas "ENC:ZIP" also counts inside a longer one.
    return descriptor == Formats::PDX || IsPackedFlashware(descriptor);
}

bool StoredFormat::IsPackedFlashware(const std::string& descriptor) {
    return descriptor.find(PackedFlashware) != std::string::npos;
}

std::vector<std::string> StoredFormat::Layers(const std::string& descriptors) {
    std::vector<std::string> layers;
    std::size_t start = 0;
    // "A||B" gives "A", "" and "B": the second bar is found right at start, so that piece has
    // length 0.
    for (std::size_t bar; (bar = descriptors.find('|', start)) != std::string::npos; start = bar + 1)
        layers.push_back(descriptors.substr(start, bar - start));
    layers.push_back(descriptors.substr(start));
    return layers;
}

InputStreamPtr OpenStoredInput(FileStore& store, const FileDetails& details, const std::string& cache) {
    FileStore::StoredInput stored = store.OpenInputWithMetaData(details, cache);  // of one commit
    const COtxValue& metaData = stored.metaData;
    std::string format;
    if (metaData.Type() == OTX::MapType) {
        const auto it = metaData.Map().find(COtxString(MetaData::FORMAT));
        if (it != metaData.Map().end() && it->second.Type() == OTX::StringType) format = it->second.String();
    }
    return store.DecodeInput(std::move(stored.content), format);
}

}  // namespace Vorm::Fs
