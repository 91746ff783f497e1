/*
 * Opens a stored container, decodes it and lets the base class read it into entries, all within
 * the constructor. Repeated keys are looked for before the first entry is stored, so a refused
 * container leaves no files behind. The entries are then walked in key order: those of a type in
 * the table are only logged, the others are written to the store. The streams are shared with the
 * base class's map, which is why one that was read for storing is rewound.
 */
#include "RuntimeLibrary/DDPSequenceData.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/FileStoreConstants.h"

namespace Vorm {
namespace {

struct SequenceEntryType {
    const char* type;
    const char* note;
};
// Types are matched as whole, case-sensitive texts; the notes serve the trace log only.
constexpr std::array<SequenceEntryType, 4> SequenceEntryTypes{{
    {"OTX", "OTX extracted from ddp "},
    {"ODX", "ODX extracted from ddp "},
    {"ODX-F", "ODX-F extracted from ddp "},
    {"CONTEXT", "CONTEXT extracted from ddp "},
}};

bool isSequenceEntry(const DDP::DDPEntryKey& key) {
    return std::any_of(SequenceEntryTypes.begin(), SequenceEntryTypes.end(),
                       [&](const SequenceEntryType& t) { return key.type == t.type; });
}

// "1 and 2", "1, 2 and 4".
std::string listed(const std::vector<std::size_t>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    return text;
}

}  // namespace

DDPSequenceData::DDPSequenceData(const std::shared_ptr<Fs::FileStore>& store, const std::string& fileName)
    : DDP::DDPObject(Version) {
    VORM_LOG_OBJ(logTRACE, "Vorm::DDPSequenceData::DDPSequenceData");
    const Fs::FileDetails container(fileName, "DDP");
    Fs::InputStreamPtr raw;
    try {
        raw = store->OpenInput(container, Fs::Caches::DEFAULT);
    } catch (const std::exception& e) {
        // The store is asked only after opening failed, to tell a container that is absent
        // (NotStored) from one that exists but cannot be opened, whose own exception goes on
        // unchanged.
        if (FsHelper::IsMissing(*store, container, Fs::Caches::DEFAULT)) throw NotStored(e.what());
        throw;
    }
    const Fs::InputStreamPtr stream = store->DecodeInput(raw, Fs::Formats::DDP);
    *stream >> *this;
    // Which of two entries of one name is meant cannot be told: such a container is refused
    // whole, before anything of it is stored.
    if (const auto repeated = Repeated(); !repeated.empty()) {
        // With several repeated keys only the first in text order is named.
        const auto& [key, numbers] = *repeated.begin();
        throw std::runtime_error("The DDP container \"" + fileName + "\" holds the entry " + key +
                                 " more than once: entries " + listed(numbers));
    }

    const DDP::DDPEntries entries = GetEntries();
    VORM_LOG_OBJ(logTRACE, "Vorm::DDPSequenceData::DDPSequenceData") << "extracted " << entries.size();
    for (const auto& [key, content] : entries) {
        VORM_LOG_OBJ(logTRACE, "Vorm::DDPSequenceData::DDPSequenceData") << "file " << key.Text();
        const auto sequenceType = std::find_if(SequenceEntryTypes.begin(), SequenceEntryTypes.end(),
                                               [&](const SequenceEntryType& t) { return key.type == t.type; });
        if (sequenceType != SequenceEntryTypes.end()) {
            VORM_LOG_OBJ(logTRACE, "Vorm::DDPSequenceData::DDPSequenceData") << sequenceType->note << key.name;
            continue;
        }
        const std::string format = FsHelper::GetStorageFormat(key.type, Fs::Formats::NONE);
        FsHelper::StoreFile(store, Fs::FileDetails(key.name, key.type), Fs::Caches::DEFAULT, format, *content,
                            fileName);
        // The entry stays readable from its start for whoever asks for it.
        content->clear();
        // Comes after clear(): storing may have read the stream to its end, and a seek does
        // nothing while the fail bit is set.
        content->seekg(0);
    }
}

DDPSequenceData::~DDPSequenceData() { VORM_LOG_OBJ(logTRACE, "Vorm::DDPSequenceData::~DDPSequenceData"); }

DDP::DDPEntries DDPSequenceData::StoredEntries() const {
    DDP::DDPEntries stored;
    for (const auto& [key, content] : GetEntries())
        if (!isSequenceEntry(key)) stored.emplace(key, content);
    return stored;
}

// The read position is shared as well: a second caller goes on where the first one stopped unless
// it seeks back itself.
std::shared_ptr<std::istream> DDPSequenceData::GetStream(const std::string& type) {
    for (const auto& [key, content] : GetEntries())
        if (key.type == type) return content;
    return {};
}

}  // namespace Vorm
