/*
 * Joins the envelopes of several interleaved messages, with one Dechunker for each unfinished
 * message, found by its id. The joinEnvelope forms wrap their input in an Envelope and meet in
 * join, which returns true when a message is complete and false while parts are due. maxMessages_
 * bounds the open messages and maxBytes_ sets the budget for their buffers. mutex_ guards the map
 * and the byte count but is not held while text is joined or parsed, so join relies on a single
 * receiving thread.
 */
#include "extension/DechunkingSupport.h"

#include <stdexcept>
#include <string>

#include "extension/ChunkEnvelope.h"
#include "extension/EnvelopeKeys.h"
#include "outside/Valdex/Valdex.h"

namespace vormextension {

namespace {

// An envelope that announces a single part.
bool isWhole(const COtxValue& envelope) {
    // A malformed envelope counts as not whole and does not throw here; it goes on to
    // Dechunker::addPart, which refuses it, and its entry is removed again.
    if (envelope.Type() != OTX::MapType) return false;
    const auto& members = envelope.Map();
    const auto total = members.find(EnvelopeKeys::get().totalParts);
    return total != members.end() && total->second.Type() == OTX::IntegerType && total->second.Int() == 1;
}

}  // namespace

COtxValue DechunkingSupport::Envelope::key() const { return id ? *id : COtxInt(members->id); }

bool DechunkingSupport::Envelope::whole() const { return members ? members->totalParts == 1 : isWhole(*value); }

bool DechunkingSupport::joinEnvelope(const COtxValue& id, const COtxValue& envelope, COtxValue& message) {
    return join(Envelope{&id, &envelope, nullptr}, nullptr, 0, message, nullptr);
}

bool DechunkingSupport::joinEnvelope(const COtxValue& id, const COtxValue& envelope, const OTX::SetAsideMember& data,
                                     COtxValue& message, std::string* wholeText) {
    return join(Envelope{&id, &envelope, nullptr}, data.text, data.size, message, wholeText);
}

bool DechunkingSupport::joinEnvelope(const EnvelopeMembers& envelope, COtxValue& message, std::string* wholeText) {
    return join(Envelope{nullptr, nullptr, &envelope}, envelope.data, envelope.size, message, wholeText);
}

bool DechunkingSupport::join(const Envelope& envelope, char* data, std::size_t size, COtxValue& message,
                             std::string* wholeText) {
    Entry* entry = nullptr;
    std::size_t budget = 0;
    bool whole = false;
    COtxValue id;  // made only when messages are being joined
    {
        std::lock_guard lock(mutex_);
        auto it = dechunkers_.end();
        if (!dechunkers_.empty()) {
            id = envelope.key();
            it = dechunkers_.find(id);
        }
        if (it == dechunkers_.end()) {
            // Asked only when no entry has this id. A single-part envelope with the id of an
            // unfinished message goes to that entry, where check refuses it and the unfinished
            // message is dropped.
            whole = envelope.whole();
            if (!whole) {
                // Only a message that opens an entry counts against the bound.
                if (dechunkers_.size() >= maxMessages_) {
                    throw std::runtime_error("Too many partial messages, maximum = " + std::to_string(maxMessages_));
                }
                // Still empty when no message was open above; the entry and the later remove both
                // need the key.
                if (id.Type() == OTX::EmptyType) id = envelope.key();
                it = dechunkers_.emplace(id, Entry()).first;
            }
        }
        if (!whole) {
            // Entries are only removed by the receiving thread, which is this one.
            entry = &it->second;
            // The entry's own share is taken out, as the budget limits its whole buffer and not
            // just the growth. With maxBytes_ 1000, pendingBytes_ 700 and 200 of them its own,
            // others is 500 and the buffer may reach 500.
            const std::size_t others = pendingBytes_ - entry->accounted;
            budget = others < maxBytes_ ? maxBytes_ - others : 0;
        }
    }
    const EnvelopeMembers* members = envelope.members;
    if (whole) {
        // A message in one envelope is joined without an entry.
        Dechunker dechunker;
        // Here the message goes to wholeText alone and message stays untouched; messages of
        // several parts arrive in message even when wholeText is given.
        if (data && wholeText) {
            if (members)
                dechunker.addWholeText(members->part, members->totalParts, data, size, *wholeText);
            else
                dechunker.addWholeText(*envelope.value, data, size, *wholeText);
            return true;
        }
        if (members)
            dechunker.addPart(members->part, members->totalParts, data, size);
        else if (data)
            dechunker.addPart(*envelope.value, data, size);
        else
            dechunker.addPart(*envelope.value);
        message = dechunker.getResult();
        return true;
    }
    try {
        if (members)
            entry->dechunker.addPart(members->part, members->totalParts, data, size, budget, &spare_);
        else if (data)
            entry->dechunker.addPart(*envelope.value, data, size, budget, &spare_);
        else
            entry->dechunker.addPart(*envelope.value, budget, &spare_);
        // The spare is not counted in pendingBytes_, so its size is bounded separately.
        if (spare_.capacity() > MaxSpareBuffer) std::vector<char>().swap(spare_);
    } catch (...) {
        // One bad part ends the whole message: a later part 3 opens a new entry and is refused
        // too, since part 1 is expected.
        remove(id);
        throw;
    }
    if (entry->dechunker.isComplete()) {
        message = entry->dechunker.getResult();
        remove(id);
        return true;
    }
    std::lock_guard lock(mutex_);
    const std::size_t now = entry->dechunker.footprint();
    // Replaces the entry's old share by its present capacity: 700 with a share grown from 200 to
    // 500 becomes 1000.
    pendingBytes_ = pendingBytes_ - entry->accounted + now;
    entry->accounted = now;
    return false;
}

void DechunkingSupport::remove(const COtxValue& id) {
    std::lock_guard lock(mutex_);
    const auto it = dechunkers_.find(id);
    if (it == dechunkers_.end()) return;
    // Subtracts what was last accounted, not the present footprint, which the final part may have
    // changed without accounting; it must happen before erase destroys the entry.
    pendingBytes_ -= it->second.accounted;
    dechunkers_.erase(it);
}

std::size_t DechunkingSupport::pendingMessages() const {
    std::lock_guard lock(mutex_);
    return dechunkers_.size();
}

std::size_t DechunkingSupport::pendingBytes() const {
    std::lock_guard lock(mutex_);
    return pendingBytes_;
}

}  // namespace vormextension
