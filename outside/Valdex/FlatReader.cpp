// Flat reading of named root members (FlatMembers): RapidJSON's events noted without a value
// until one does not fit, then handed to the value builder. Compiled on its own, so that its
// instance of RapidJSON's reader leaves the value reader's inlining as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/reader.h>

#include "outside/Valdex/JsonReading.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/ValueBuilder.h"

namespace {

using namespace OTX::reading;

// Reads a root object of the members that FlatMembers names without making values. At the first
// event that does not fit it hands what it has seen to the value builder, in the order seen, and
// passes every later event on: the builder then makes the value just as it does alone.
class FlatReader : public NumbersAsText {
public:
    FlatReader(ValueBuilder& builder, const OTX::FlatMembers& members) : builder_(builder), members_(members) {}
    FlatReader(const FlatReader&) = delete;
    FlatReader& operator=(const FlatReader&) = delete;

    bool handedOver() const { return handedOver_; }
    bool tooDeep() const { return builder_.tooDeep(); }
    bool numberTooBig() const { return builder_.numberTooBig(); }

    bool Null() { return handOver() && builder_.Null(); }
    bool Bool(bool b) { return handOver() && builder_.Bool(b); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        if (!handedOver_ && pendingKey_ && pendingIndex_ != TextIndex) {
            int64_t i = 0;
            double d = 0;
            if (readNumber(s, n, i, d) == NumberRead::Integer && note(i, nullptr, 0)) return true;
        }
        return handOver() && builder_.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        if (!handedOver_ && pendingKey_ && pendingIndex_ == TextIndex && note(0, s, n)) return true;
        return handOver() && builder_.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        if (!handedOver_) {
            const int index = indexOf(std::string_view(s, n));
            if (index != NoIndex) {
                pendingKey_ = s;
                pendingKeySize_ = n;
                pendingIndex_ = index;
                return true;
            }
        }
        return handOver() && builder_.Key(s, n, copy);
    }
    bool StartObject() {
        if (!handedOver_ && !inRoot_) {
            inRoot_ = true;
            return true;
        }
        return handOver() && builder_.StartObject();
    }
    bool StartArray() { return handOver() && builder_.StartArray(); }
    bool EndObject(rapidjson::SizeType n) {
        if (!handedOver_ && allSeen()) return true;
        return handOver() && builder_.EndObject(n);
    }
    bool EndArray(rapidjson::SizeType n) { return builder_.EndArray(n); }

    // The members read, when not handed over: the last of each key counts.
    void fill(OTX::FlatMembers& members) const {
        for (std::size_t m = 0; m < count_; ++m) {
            const Seen& seen = seen_[m];
            if (seen.index == TextIndex) {
                members.text.text = const_cast<char*>(seen.text);
                members.text.size = seen.textSize;
            } else {
                members.integers[static_cast<std::size_t>(seen.index)] = seen.integer;
            }
        }
        members.plain = true;
    }

private:
    static constexpr int NoIndex = -1;
    static constexpr int TextIndex = static_cast<int>(OTX::FlatMembers::MaxIntegers);
    // Members noted before the rest goes to the builder; more (duplicates) hand over.
    static constexpr std::size_t MaxSeen = 8;

    struct Seen {
        const char* key = nullptr;
        std::size_t keySize = 0;
        int index = NoIndex;
        int64_t integer = 0;
        const char* text = nullptr;
        std::size_t textSize = 0;
    };

    int indexOf(std::string_view key) const {
        if (!members_.text.key.empty() && key == members_.text.key) return TextIndex;
        for (std::size_t i = 0; i < OTX::FlatMembers::MaxIntegers; ++i) {
            if (!members_.integerKeys[i].empty() && key == members_.integerKeys[i]) return static_cast<int>(i);
        }
        return NoIndex;
    }

    bool note(int64_t integer, const char* text, std::size_t textSize) {
        if (count_ == MaxSeen) return false;
        seen_[count_++] = Seen{pendingKey_, pendingKeySize_, pendingIndex_, integer, text, textSize};
        pendingKey_ = nullptr;
        return true;
    }

    bool allSeen() const {
        bool seen[TextIndex + 1] = {};
        for (std::size_t m = 0; m < count_; ++m) seen[seen_[m].index] = true;
        if (!members_.text.key.empty() && !seen[TextIndex]) return false;
        for (std::size_t i = 0; i < OTX::FlatMembers::MaxIntegers; ++i) {
            if (!members_.integerKeys[i].empty() && !seen[i]) return false;
        }
        return true;
    }

    // The events seen so far, to the builder; true.
    bool handOver() {
        if (handedOver_) return true;
        handedOver_ = true;
        if (!inRoot_) return true;
        builder_.StartObject();
        for (std::size_t m = 0; m < count_; ++m) {
            const Seen& seen = seen_[m];
            builder_.Key(seen.key, static_cast<rapidjson::SizeType>(seen.keySize), false);
            if (seen.index == TextIndex)
                builder_.String(seen.text, static_cast<rapidjson::SizeType>(seen.textSize), false);
            else
                builder_.Integer(seen.integer);
        }
        if (pendingKey_) builder_.Key(pendingKey_, static_cast<rapidjson::SizeType>(pendingKeySize_), false);
        return true;
    }

    ValueBuilder& builder_;
    const OTX::FlatMembers& members_;
    bool handedOver_ = false;
    bool inRoot_ = false;
    Seen seen_[MaxSeen];
    std::size_t count_ = 0;
    const char* pendingKey_ = nullptr;  // a named key whose value has not come yet
    std::size_t pendingKeySize_ = 0;
    int pendingIndex_ = NoIndex;
};

}  // namespace

bool OTX::FromJSONInPlace(char* text, size_t size, COtxValue& out, FlatMembers& members) {
    members.text = SetAsideMember{members.text.key};
    members.integers = {};
    members.plain = false;
    // Its own reader, builder frames and short texts, apart from the value reader's.
    thread_local ThreadReader threadReader;
    thread_local ValueBuilder::Frames frames;
    thread_local ShortTexts shortTexts;
    rapidjson::InsituStringStream in(text);
    Reader& reader = threadReader.get();
    ValueBuilder builder(frames, shortTexts, members.text.key);
    FlatReader flatReader(builder, members);
    const rapidjson::ParseResult r = reader.Parse<ReadFlags | rapidjson::kParseInsituFlag>(in, flatReader);
    std::string error;
    if (!verdict(r, flatReader, text, in.Tell(), size, error)) {
        out = COtxString(std::move(error));
        return false;
    }
    if (!flatReader.handedOver()) {
        flatReader.fill(members);
        out = COtxValue();
        return true;
    }
    out = std::move(builder.root());
    // The string was decoded into the text itself, where it stays.
    members.text.text = const_cast<char*>(builder.setAsideText());
    members.text.size = builder.setAsideSize();
    return true;
}

bool OTX::FromJSONInPlace(char* text, COtxValue& out, FlatMembers& members) {
    return FromJSONInPlace(text, UntilNul, out, members);
}
