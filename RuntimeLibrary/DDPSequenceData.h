#pragma once
// The DDP container of one sequence, read from the file store: its OTX, ODX, ODX-F and CONTEXT
// entries stay here for the run; every other entry is stored as a file of the default cache
// with the entry's type as category and the container's name in its metadata, and stays here as
// well. A container with two entries of one name (and type) is refused.
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

#include "RuntimeLibrary/DDPObject.h"
#include "outside/VormFileStore/FileStore.h"

namespace Vorm {

class DDPSequenceData : public DDP::DDPObject {
public:
    static constexpr std::int32_t Version = 12;

    // What the constructor throws when the default cache holds no container of that name: the
    // store's text.
    class NotStored : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Reads the container stored as (fileName, "DDP") in the default cache; throws what the
    // store and the reader throw (NotStored when there is no such container), and refuses a
    // container with two entries of one key, naming the key and the entries.
    DDPSequenceData(const std::shared_ptr<Fs::FileStore>& store, const std::string& fileName);
    virtual ~DDPSequenceData();

    // The entry of that type (the first in key order), or empty. Every call for one type gives
    // the same stream.
    std::shared_ptr<std::istream> GetStream(const std::string& type);

    // The entries that are stored as files (their streams are shared).
    DDP::DDPEntries StoredEntries() const;
};

}  // namespace Vorm
