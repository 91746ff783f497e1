/*
 * Splits a message's JSON text so that large strings need not be copied: the JSON around them
 * gathers in text_, and each such string is kept as a view with its position there. Both
 * constructors run write, which descends through maps and lists, and then finish, which decides
 * whether the result may be used. parts() cuts text_ at the recorded positions and puts the
 * strings between the pieces.
 */
#include "extension/MessageParts.h"

#include "extension/MessageText.h"
#include "outside/Valdex/Valdex.h"
#include "outside/Valdex/ValueNode.h"
#include "platform/text/Utf8.h"

namespace vormextension {

namespace {

// write() takes each key with String(), so a map with a key of another type is left whole to
// AppendJSON, large strings included.
bool allKeysAreStrings(const OTX::ValueMap& map) {
    for (const auto& entry : map) {
        if (entry.first.Type() != OTX::StringType) return false;
    }
    return true;
}

}  // namespace

MessageParts::MessageParts(const COtxValue& message) {
    write(message);
    finish();
}

MessageParts::MessageParts(const std::string& name, const COtxValue& id, const COtxValue& type,
                           const COtxValue& value) {
    appendResponseHead(text_, name, id, type);
    write(value);
    text_ += '}';
    finish();
}

void MessageParts::write(const COtxValue& value) {
    // A value in the OTX form is written whole, so that everything inside it takes that form.
    if (value.IsOTXJSON()) return OTX::AppendJSON(value, text_);
    switch (value.Type()) {
        case OTX::StringType: {
            const std::string& text = value.String();
            // The size is tested first, so short strings are not scanned here. A string that fails
            // a test is copied by AppendJSON below.
            if (text.size() >= MinReferenced && OTX::detail::plainJSONRun(text.data(), text.size()) == text.size() &&
                vorm::text::isValidUtf8(text)) {
                text_ += '"';
                // The position is taken after the opening quote and before the closing one, so the
                // bytes land between them.
                references_.push_back({text_.size(), text});
                text_ += '"';
                return;
            }
            break;
        }
        case OTX::MapType: {
            const OTX::ValueMap& map = value.Map();
            if (!allKeysAreStrings(map)) break;
            text_ += '{';
            bool first = true;
            for (const auto& [key, item] : map) {
                if (!first) text_ += ',';
                first = false;
                OTX::detail::appendJSONString(text_, key.String().data(), key.String().size());
                text_ += ':';
                write(item);
            }
            text_ += '}';
            return;
        }
        case OTX::ListType: {
            text_ += '[';
            bool first = true;
            for (const COtxValue& item : value.List()) {
                if (!first) text_ += ',';
                first = false;
                write(item);
            }
            text_ += ']';
            return;
        }
        default:
            break;
    }
    OTX::AppendJSON(value, text_);
}

void MessageParts::finish() {
    // The referenced strings are UTF-8 and stand between quotes, so the whole is UTF-8 where the
    // rest is.
    made_ = !references_.empty() && vorm::text::isValidUtf8(text_);
}

// n references give 2n + 1 parts. With text_ {"a":""} and one reference at 6, they are {"a":" then
// the string's bytes then "}.
std::vector<std::string_view> MessageParts::parts() const {
    std::vector<std::string_view> parts;
    const std::string_view text = text_;
    std::size_t from = 0;
    for (const Reference& reference : references_) {
        parts.push_back(text.substr(from, reference.at - from));
        parts.push_back(reference.bytes);
        from = reference.at;
    }
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace vormextension
