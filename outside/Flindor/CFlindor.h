#pragma once
// Flash data of a run: the sessions and data blocks of one ODX-F document, whose data files lie
// in the file store.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"

namespace Vorm::Fs {
class FileStore;
}  // namespace Vorm::Fs

namespace OTX {

class CFlindor {
public:
    virtual ~CFlindor() = default;

    // A list of maps {"session": short name, "blocks": list of data-block short names}.
    virtual COtxValue GetSessions() const = 0;

    // The bytes of a data block of a session, read from its data file in the file store.
    virtual std::vector<uint8_t> ReadDataBlock(const std::string& session, const std::string& block) = 0;
};

std::shared_ptr<CFlindor> CreateFlindor(std::istream& odxf, std::shared_ptr<Vorm::Fs::FileStore> fileStore);

}  // namespace OTX
