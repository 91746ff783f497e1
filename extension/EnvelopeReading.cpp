/*
 * Parses one frame in place and reports which of its outputs holds the result. Both public forms
 * pass through one helper and differ only in how the end of the frame is found.
 */
#include "extension/EnvelopeReading.h"

#include "extension/EnvelopeKeys.h"

namespace vormextension {

namespace {

// length null: up to the first 0 byte.
EnvelopeRead read(char* frame, const std::size_t* length, EnvelopeMembers& members, COtxValue& value,
                  OTX::SetAsideMember& data) {
    OTX::FlatMembers flat;
    flat.text.key = EnvelopeKeys::dataKey;
    flat.integerKeys = {"id", "part", "totalParts"};
    const bool json =
        length ? OTX::FromJSONInPlace(frame, *length, value, flat) : OTX::FromJSONInPlace(frame, value, flat);
    // Here value carries the parser's message, while members and data stay as the caller passed
    // them.
    if (!json) return EnvelopeRead::NotJson;
    data = flat.text;
    if (!flat.plain) return EnvelopeRead::Value;
    // The integers stand in the order of integerKeys, so integers[1] is "part". The text pointer
    // leads into frame, whose bytes must outlive members.
    members = EnvelopeMembers{flat.integers[0], flat.integers[1], flat.integers[2], flat.text.text, flat.text.size};
    return EnvelopeRead::Members;
}

}  // namespace

EnvelopeRead readEnvelope(char* frame, std::size_t length, EnvelopeMembers& members, COtxValue& value,
                          OTX::SetAsideMember& data) {
    return read(frame, &length, members, value, data);
}

EnvelopeRead readEnvelope(char* frame, EnvelopeMembers& members, COtxValue& value, OTX::SetAsideMember& data) {
    return read(frame, nullptr, members, value, data);
}

}  // namespace vormextension
