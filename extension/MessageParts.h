#pragma once
// The JSON text of one outgoing message as parts: its large strings that go out as they are
// (no escapes, UTF-8) are referenced where they stand in the message instead of being copied
// into the text. The parts, joined, are exactly the text that MessageText makes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class MessageParts {
public:
    // Strings of at least this many bytes are referenced.
    static constexpr std::size_t MinReferenced = 64 * 1024;

    // message must outlive the parts.
    explicit MessageParts(const COtxValue& message);
    // The response map {"response": name, "id": id, "type": type, "value": value}, made without
    // the map; the arguments must outlive the parts.
    MessageParts(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value);

    // False when no string was referenced, or the text is not UTF-8 (it needs a repair that
    // MessageText makes): the message then goes out as a MessageText.
    bool made() const { return made_; }
    // The text in order; valid while this object and the message live.
    std::vector<std::string_view> parts() const;

private:
    void write(const COtxValue& value);
    void finish();

    struct Reference {
        std::size_t at;  // where it stands in text_
        std::string_view bytes;
    };
    std::string text_;  // the text without the referenced strings' bytes
    std::vector<Reference> references_;
    bool made_ = false;
};

}  // namespace vormextension
