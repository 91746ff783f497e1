// The base64 codec on arbitrary bytes: decoding accepts exactly the canonical encodings (what it
// accepts encodes back to the same text), refusals leave the output alone, and any bytes
// encode to a text that decodes back to them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string out = "kept";
    try {
        VormUtil::base64DecodeAppend(input, out);
        if (VormUtil::base64Encode(out.substr(4)) != input) std::abort();
    } catch (const VormUtil::Base64Error&) {
        if (out != "kept") std::abort();
    }
    const std::string encoded = VormUtil::base64Encode(input);
    if (encoded.size() != VormUtil::base64EncodedLength(size) || VormUtil::base64Decode(encoded) != input) std::abort();
    return 0;
}
