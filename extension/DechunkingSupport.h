#pragma once
// The messages being joined on one receiving link, by envelope "id".
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "extension/ChunkEnvelope.h"
#include "extension/Dechunker.h"
#include "extension/EnvelopeReading.h"
#include "outside/Valdex/COtxValue.h"
#include "outside/Valdex/OtxJson.h"

namespace vormextension {

class DechunkingSupport {
public:
    // Adds one envelope of message id. Returns true with the message when it is complete; its
    // entry is then removed. When the envelope is refused (addPart throws, or more than
    // the limits of messages or bytes pending would be passed) the entry of id is
    // removed and the exception passes on.
    bool joinEnvelope(const COtxValue& id, const COtxValue& envelope, COtxValue& message);
    // The same for an envelope read in place with its "data" set aside (data.text null when it
    // held no string there); the set-aside text may be changed.
    // With wholeText, a message that comes in one envelope is checked to read as JSON and given
    // there as its text, unread (message stays empty).
    bool joinEnvelope(const COtxValue& id, const COtxValue& envelope, const OTX::SetAsideMember& data,
                      COtxValue& message, std::string* wholeText = nullptr);
    // The same for an envelope read as its members alone (readEnvelope), without a value.
    bool joinEnvelope(const EnvelopeMembers& envelope, COtxValue& message, std::string* wholeText = nullptr);

    std::size_t pendingMessages() const;
    std::size_t pendingBytes() const;

protected:
    explicit DechunkingSupport(std::size_t maxMessages = MaxPendingMessages, std::size_t maxBytes = MaxPendingBytes)
        : maxMessages_(maxMessages), maxBytes_(maxBytes) {}
    ~DechunkingSupport() = default;

private:
    struct Entry {
        Dechunker dechunker;
        std::size_t accounted = 0;  // its bytes as counted in pendingBytes_
    };
    void remove(const COtxValue& id);
    // Every form of joinEnvelope: the envelope as a value (data null when it holds its "data"),
    // or as its members.
    struct Envelope {
        const COtxValue* id = nullptr;  // null: members->id
        const COtxValue* value = nullptr;
        const EnvelopeMembers* members = nullptr;
        COtxValue key() const;
        bool whole() const;
    };
    bool join(const Envelope& envelope, char* data, std::size_t size, COtxValue& message, std::string* wholeText);

    const std::size_t maxMessages_;
    const std::size_t maxBytes_;
    std::map<COtxValue, Entry> dechunkers_;
    mutable std::mutex mutex_;
    std::size_t pendingBytes_ = 0;
    // The buffer of the last message joined from several parts, for the next one, so that steady
    // traffic of large messages takes no fresh memory; not counted as pending. Receiving thread only.
    std::vector<char> spare_;
};

}  // namespace vormextension
