// FromJSON on arbitrary bytes: never crashes, reading in place (with or without a member set
// aside, or members read flat) gives the same value or message, CheckJSON the same verdict, and whatever it reads
// writes back to JSON that reads as the same value, and as the same text escaped inside a string.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "outside/Valdex/Valdex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        COtxValue copied, inPlace;
        std::string buffer = text;
        const bool read = OTX::FromJSON(text.c_str(), copied);
        if (read != OTX::FromJSONInPlace(buffer.data(), inPlace) || !(copied == inPlace)) std::abort();
        // Sized, with the root's "data" string set aside: as FromJSON(std::string) reads the
        // text, less that member, which stays in the text.
        COtxValue rest, whole;
        OTX::SetAsideMember member{"data"};
        buffer = text;
        const bool sized = OTX::FromJSONInPlace(buffer.data(), buffer.size(), rest, &member);
        // The check alone gives the same verdict and message.
        std::string error;
        if (OTX::CheckJSON(text.c_str(), text.size(), error) != sized || (!sized && error != rest.String()))
            std::abort();
        try {
            whole = OTX::FromJSON(text);
            if (!sized) std::abort();
        } catch (const COtxException& e) {
            if (sized || rest.String() != e.Exception()) std::abort();
        }
        // Up to the first NUL byte with the member set aside: as the sized read up to it.
        COtxValue restUntilNul, restToNul;
        OTX::SetAsideMember untilNul{"data"}, toNul{"data"};
        std::string first = text, second = text;
        if (OTX::FromJSONInPlace(first.data(), restUntilNul, &untilNul) !=
                OTX::FromJSONInPlace(second.data(), std::strlen(second.c_str()), restToNul, &toNul) ||
            !(restUntilNul == restToNul) || (untilNul.text == nullptr) != (toNul.text == nullptr) ||
            (untilNul.text &&
             std::string_view(untilNul.text, untilNul.size) != std::string_view(toNul.text, toNul.size)))
            std::abort();
        // With integer members read flat too: the same verdict and message; a root of exactly
        // those members (plain) holds what the value read with the member set aside holds, any
        // other reads as that value.
        OTX::FlatMembers flat;
        flat.text.key = "data";
        flat.integerKeys = {"id", "part", "totalParts"};
        COtxValue flatValue;
        std::string third = text;
        if (OTX::FromJSONInPlace(third.data(), third.size(), flatValue, flat) != sized) std::abort();
        if (!sized && flatValue.String() != rest.String()) std::abort();
        if (sized && ((flat.text.text == nullptr) != (member.text == nullptr) ||
                      (member.text &&
                       std::string_view(flat.text.text, flat.text.size) != std::string_view(member.text, member.size))))
            std::abort();
        if (sized && !flat.plain && !(flatValue == rest)) std::abort();
        if (sized && flat.plain) {
            if (flatValue.Type() != OTX::EmptyType || !member.text || rest.Type() != OTX::MapType ||
                rest.Map().size() != 3)
                std::abort();
            for (std::size_t i = 0; i < 3; ++i) {
                const auto it = rest.Map().find(COtxString(std::string(flat.integerKeys[i])));
                if (it == rest.Map().end() || it->second.Type() != OTX::IntegerType ||
                    it->second.Int() != flat.integers[i])
                    std::abort();
            }
        }
        if (sized && member.text) {
            if (rest.Type() != OTX::MapType || member.text[member.size] != '\0') std::abort();
            OTX::ValueMap all = rest.Map();
            all[COtxString("data")] = COtxString(std::string(member.text, member.size));
            if (!(COtxMap(std::move(all)) == whole)) std::abort();
        } else if (sized && !(rest == whole)) {
            std::abort();
        }
    }
    COtxValue value;
    try {
        value = OTX::FromJSON(text);
    } catch (const COtxException& e) {
        if (e.Code() != OTX::ErrorJSON || std::strlen(e.what()) == 0) std::abort();
        // The non-throwing form refuses it too, unless a NUL byte cut it short.
        COtxValue out;
        if (text.find('\0') == std::string::npos && (OTX::FromJSON(text.c_str(), out) || out.Type() != OTX::StringType))
            std::abort();
        return 0;
    }
    const std::string json = value.ToJSON().String();
    COtxValue again;
    if (!OTX::FromJSON(json.c_str(), again) && json.find('\0') == std::string::npos) std::abort();
    if (!(OTX::FromJSON(json) == value) || value < again || again < value) std::abort();
    if (OTX::DeepCopy(value).ToJSON().String() != json) std::abort();
    // Written inside a string, that text is escaped as the string writer escapes it.
    std::string inString = "\"";
    if (!OTX::AppendJSONInString(value, inString, SIZE_MAX)) std::abort();
    inString += '"';
    if (inString != COtxString(json).ToJSON().String()) std::abort();
    return 0;
}
