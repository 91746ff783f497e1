/*
 * Rebuilds one message from its numbered parts and reads the joined text as JSON. Every way in
 * passes through check, which accepts only the part that comes next, before any state changes. A
 * message announced as a single part is handled at once and does not use joined_; the parts of a
 * longer one go through addPiece, which collects them there and parses when the last has come. An
 * instance serves one message: once complete_ is set, further parts are refused.
 */
#include "extension/Dechunker.h"

#include <algorithm>
#include <stdexcept>

#include "extension/ChunkEnvelope.h"
#include "extension/EnvelopeKeys.h"
#include "outside/Valdex/Valdex.h"

namespace vormextension {

namespace {

constexpr int64_t MaxMessageSize = 2147483647;
// Room grows to the announced size at once when what arrived is at least this part of it.
constexpr std::size_t AnnouncedRoomFactor = 8;

// Written by hand because std::to_string has no overload for 128-bit integers. Digits come out
// lowest first and are put in front; the do loop yields "0" for zero.
std::string toDecimal(unsigned __int128 n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

}  // namespace

void Dechunker::addPart(const COtxValue& envelope, std::size_t maxFootprint, std::vector<char>* spare) {
    const EnvelopeKeys& keys = EnvelopeKeys::get();
    const int64_t part = OTX::GetParameter(envelope, keys.part, OTX::IntegerType).Int();
    const int64_t totalParts = OTX::GetParameter(envelope, keys.totalParts, OTX::IntegerType).Int();
    const COtxValue data = OTX::GetParameter(envelope, keys.data, OTX::StringType);
    check(part, totalParts);
    if (totalParts == 1) {
        // If the text does not parse, the exception leaves before completeWith, so the message
        // does not count as received.
        completeWith(OTX::FromJSON(data.String()));
        return;
    }
    addPiece(part, totalParts, data.String().data(), data.String().size(), maxFootprint, spare);
}

void Dechunker::addPart(const COtxValue& envelope, char* data, std::size_t size, std::size_t maxFootprint,
                        std::vector<char>* spare) {
    const EnvelopeKeys& keys = EnvelopeKeys::get();
    const int64_t part = OTX::GetParameter(envelope, keys.part, OTX::IntegerType).Int();
    const int64_t totalParts = OTX::GetParameter(envelope, keys.totalParts, OTX::IntegerType).Int();
    addPart(part, totalParts, data, size, maxFootprint, spare);
}

void Dechunker::addPart(int64_t part, int64_t totalParts, char* data, std::size_t size, std::size_t maxFootprint,
                        std::vector<char>* spare) {
    check(part, totalParts);
    if (totalParts != 1) {
        addPiece(part, totalParts, data, size, maxFootprint, spare);
        return;
    }
    COtxValue message;
    // On failure message holds the parser's error text instead of the value, hence its use in the
    // exception.
    if (!OTX::FromJSONInPlace(data, size, message)) throw COtxException(OTX::ErrorJSON, message.String());
    completeWith(std::move(message));
}

void Dechunker::addWholeText(const COtxValue& envelope, const char* data, std::size_t size, std::string& text) {
    const EnvelopeKeys& keys = EnvelopeKeys::get();
    const int64_t part = OTX::GetParameter(envelope, keys.part, OTX::IntegerType).Int();
    const int64_t totalParts = OTX::GetParameter(envelope, keys.totalParts, OTX::IntegerType).Int();
    addWholeText(part, totalParts, data, size, text);
}

// Leaves result_ unset: the message is in text, and getResult would return only a default value.
// text is assigned after the JSON check, so a refused message leaves it as it was.
void Dechunker::addWholeText(int64_t part, int64_t totalParts, const char* data, std::size_t size, std::string& text) {
    check(part, totalParts);
    if (totalParts != 1) throw std::logic_error("A message of several parts has no whole text");
    std::string error;
    if (!OTX::CheckJSON(data, size, error)) throw COtxException(OTX::ErrorJSON, error);
    text.assign(data, size);
    received_ = 1;
    totalParts_ = 1;
    complete_ = true;
}

void Dechunker::check(int64_t part, int64_t totalParts) const {
    if (complete_) throw std::runtime_error("Message is already complete");
    if (totalParts < 1 || part < 1 || part > totalParts) {
        throw std::runtime_error("Invalid part " + std::to_string(part) + " of " + std::to_string(totalParts));
    }
    // Before the first part totalParts_ is still 0, so there is nothing to compare with.
    if (received_ > 0 && totalParts != totalParts_) {
        throw std::runtime_error("Inconsistent totalParts " + std::to_string(totalParts) + ", first part announced " +
                                 std::to_string(totalParts_));
    }
    // Catches gaps and repeats alike: with 1 part received, part 3 and a second part 1 are both
    // refused, as 2 is expected.
    if (part != received_ + 1) {
        throw std::runtime_error("Part out of sequence: " + std::to_string(part) + ", expected " +
                                 std::to_string(received_ + 1));
    }
}

void Dechunker::completeWith(COtxValue message) {
    result_ = std::move(message);
    received_ = 1;
    totalParts_ = 1;
    complete_ = true;
}

void Dechunker::addPiece(int64_t part, int64_t totalParts, const char* data, std::size_t size, std::size_t maxFootprint,
                         std::vector<char>* spare) {
    if (part == 1) {
        // Worked out in 128 bits because totalParts comes from the peer and the product could
        // overflow 64. With pieces of 524288 bytes, 4095 parts give 2146959360 and pass; 4096 give
        // 2147483648, one above the limit.
        const unsigned __int128 requested =
            static_cast<unsigned __int128>(totalParts) * static_cast<unsigned>(MaxChunkSize);
        if (requested > static_cast<unsigned __int128>(MaxMessageSize)) {
            throw std::runtime_error("Response too big, maximum allowed size = " + std::to_string(MaxMessageSize) +
                                     " requested size = " + toDecimal(requested));
        }
        totalParts_ = totalParts;
        const std::size_t reserve = std::min({static_cast<std::size_t>(requested), MaxInitialReserve, maxFootprint});
        // The spare must hold the first reserve, yet be no larger than the announced size plus the
        // closing 0, nor than the limit, because its whole capacity counts as this message's
        // footprint.
        if (spare && spare->capacity() >= reserve &&
            spare->capacity() <= std::min(static_cast<std::size_t>(requested) + 1, maxFootprint)) {
            spare->clear();
            joined_.swap(*spare);
        }
        if (reserve > joined_.capacity()) growTo(reserve);
    }
    append(data, size, maxFootprint);
    // Set after append, so a part refused for its size is not counted.
    received_ = part;

    if (part == totalParts) {
        complete_ = true;
        // Adds exactly one byte for the closing 0; push_back on a full vector would pick a larger
        // capacity itself.
        if (joined_.size() == joined_.capacity()) growTo(joined_.size() + 1);
        joined_.push_back('\0');
        // A joined text that is not JSON goes on as the parser's message (a string value).
        OTX::FromJSONInPlace(joined_.data(), result_);
        // The larger of the two buffers is kept as the spare; the other is freed below, which
        // brings the footprint back to 0.
        if (spare && joined_.capacity() > spare->capacity()) {
            joined_.clear();
            joined_.swap(*spare);
        }
        std::vector<char>().swap(joined_);
    }
}

void Dechunker::append(const char* data, std::size_t size, std::size_t maxFootprint) {
    // Checked before any memory is taken, so that the min with maxFootprint below can never give
    // less than needed.
    const std::size_t needed = joined_.size() + size;
    if (needed > maxFootprint) {
        throw std::runtime_error("Partial messages too big, at most " + std::to_string(maxFootprint) +
                                 " more bytes allowed");
    }
    if (needed > joined_.capacity()) {
        // Room for all that the message announced (and the closing 0) at once, so that a large
        // message moves only its first reserve, once what arrived is at least a part of it.
        const std::size_t announced = static_cast<std::size_t>(totalParts_) * MaxChunkSize + 1;
        // With 4 parts announced is 2097153. A first piece of 524288 bytes that does not fit asks
        // for 8 times its size, capped to 2097153, so later pieces of that size need no move; one
        // of 1000 bytes gets only 8000.
        const std::size_t toAnnounced = std::min(announced, needed * AnnouncedRoomFactor);
        growTo(std::min(std::max({needed, joined_.capacity() * 2, toAnnounced}), maxFootprint));
    }
    joined_.insert(joined_.end(), data, data + size);
}

// capacity must be at least joined_.size(), or assign would allocate again with a size of its own.
// Old and new buffer exist together during the copy.
void Dechunker::growTo(std::size_t capacity) {
    // A fresh buffer of exactly this size: the footprint must not pass the caller's limit.
    std::vector<char> grown;
    grown.reserve(capacity);
    grown.assign(joined_.begin(), joined_.end());
    joined_.swap(grown);
}

COtxValue Dechunker::getResult() const {
    if (!complete_) throw std::runtime_error("Data is not complete");
    return result_;
}

}  // namespace vormextension
