#pragma once
// What the library keeps of an ODX document: the diagnostic services with their request and
// positive-response layouts.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Dessel {

// DIAG-CODED-TYPE of a parameter or data object: byte-aligned values only.
struct CodedType {
    enum class Base { Unsigned, Signed, Ascii, Utf8, ByteField };
    Base base = Base::Unsigned;
    std::size_t byteLength = 0;  // 0 with toEnd
    bool toEnd = false;          // MIN-MAX-LENGTH-TYPE ending with the message (END-OF-PDU)
    bool highLowByteOrder = true;
};

struct OdxParam {
    enum class Kind { CodedConst, Value, MatchingRequest, Reserved };
    Kind kind = Kind::Value;
    std::string shortName;
    std::size_t bytePosition = 0;
    CodedType type;
    std::string codedValue;                   // CODED-CONST: CODED-VALUE as written
    std::optional<std::string> defaultValue;  // VALUE: PHYSICAL-DEFAULT-VALUE
    std::size_t requestBytePosition = 0;      // MATCHING-REQUEST-PARAM
};

struct OdxMessage {
    std::vector<OdxParam> params;
};

struct OdxService {
    std::string shortName;
    int layerRank = 0;  // the more specific layer wins: protocol < functional group < base < ECU variant
    OdxMessage request;
    std::optional<OdxMessage> positiveResponse;
    // Set when a message of the service uses a construct this library does not read; executing
    // the service then fails with this text.
    std::string unsupported;
};

struct OdxDocument {
    std::vector<OdxService> services;  // document order
};

}  // namespace Dessel
