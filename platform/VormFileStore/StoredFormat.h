#pragma once
// Reading a stored file back in the format it was stored with: the format that its metadata
// records under MetaData::FORMAT.
#include <string>

#include "platform/VormFileStore/FileDetails.h"
#include "platform/VormFileStore/FileStore.h"
#include "platform/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

// The stored file decoded with the format recorded in its metadata; with no format recorded (or
// one that is not a string) the bytes come as they are stored.
InputStreamPtr OpenStoredInput(FileStore& store, const FileDetails& details, const std::string& cache);

}  // namespace Vorm::Fs
