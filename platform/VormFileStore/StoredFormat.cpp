/*
 * Passes a stored file's raw stream to the store's decoder together with the format named in its
 * metadata. The types are checked before Map() and String() are used; without a usable entry,
 * format stays empty.
 */
#include "platform/VormFileStore/StoredFormat.h"

#include "platform/VormFileStore/FileStoreConstants.h"

namespace Vorm::Fs {

InputStreamPtr OpenStoredInput(FileStore& store, const FileDetails& details, const std::string& cache) {
    const COtxValue metaData = store.GetMetaData(details, cache);
    std::string format;
    if (metaData.Type() == OTX::MapType) {
        const auto it = metaData.Map().find(COtxString(MetaData::FORMAT));
        if (it != metaData.Map().end() && it->second.Type() == OTX::StringType) format = it->second.String();
    }
    return store.DecodeInput(store.OpenInput(details, cache), format);
}

}  // namespace Vorm::Fs
