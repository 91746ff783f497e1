#pragma once
// The value builder of the JSON reader (inside the library only): RapidJSON's events to a value,
// with the short texts of this thread's parses shared among the values made.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rapidjson/reader.h>

#include "outside/Valdex/JsonReading.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/ValueNode.h"
#include "platform/text/Hex.h"

namespace OTX::reading {

// Short texts that this thread's parses made lately, by content: messages of one kind repeat
// their keys and names, and their values share one payload each instead of each making its own.
// Each slot holds a counted reference; values made from it may live on other threads, so those
// counts change atomically.
class ShortTexts {
public:
    // Texts that a string holds without a block of its own, so a slot keeps one payload only.
    static constexpr size_t MaxLength = 15;

    ShortTexts() = default;
    ShortTexts(const ShortTexts&) = delete;
    ShortTexts& operator=(const ShortTexts&) = delete;
    ~ShortTexts() {
        for (COtxValue::Node*& node : slots_) {
            OTX::detail::release(node);
            node = nullptr;
        }
    }

    // The string (s, n), n <= MaxLength.
    COtxValue get(const char* s, size_t n) {
        COtxValue::Node*& slot = slots_[slotOf(s, n)];
        COtxValue value;
        if (slot && std::get<std::string>(slot->payload) == std::string_view(s, n)) {
            slot->refs.fetch_add(1, std::memory_order_relaxed);
            OtxValueAccess::adopt(value, slot);
            return value;
        }
        value = COtxString(std::string(s, n));
        OTX::detail::release(slot);
        slot = const_cast<COtxValue::Node*>(OtxValueAccess::node(value));
        slot->refs.fetch_add(1, std::memory_order_relaxed);
        return value;
    }

private:
    static constexpr size_t Slots = 64;

    static size_t slotOf(const char* s, size_t n) {
        uint32_t hash = 2166136261u;  // FNV-1a
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(s[i])) * 16777619u;
        return hash % Slots;
    }

    COtxValue::Node* slots_[Slots] = {};
};

class ValueBuilder : public NumbersAsText {
    struct Frame;

public:
    // The open arrays and objects, one frame per depth, kept from one text to the next.
    using Frames = std::vector<Frame>;

    // setAside: a member of the root object whose string value is noted, not built (empty: none).
    explicit ValueBuilder(Frames& frames, ShortTexts& shortTexts, std::string_view setAside = {})
        : frames_(frames), shortTexts_(shortTexts), setAside_(setAside) {}
    // Empties the frames for the next text; the outermost keep their room unless it grew large.
    ~ValueBuilder() {
        for (Frame& f : frames_) {
            if (f.list.capacity() > MaxKeptListRoom)
                OTX::ValueList().swap(f.list);
            else
                f.list.clear();
            f.map.clear();
            f.key = COtxValue();
            for (Seen& seen : f.seen) {
                drop(seen.key);
                drop(seen.text);
            }
            f.seen.clear();
        }
        if (frames_.size() > MaxKeptFrames) frames_.resize(MaxKeptFrames);
    }
    ValueBuilder(const ValueBuilder&) = delete;
    ValueBuilder& operator=(const ValueBuilder&) = delete;

    COtxValue& root() { return root_; }
    bool tooDeep() const { return tooDeep_; }
    bool numberTooBig() const { return numberTooBig_; }

    bool Null() { return add(COtxValue()); }
    bool Bool(bool b) { return add(COtxBool(b)); }
    // An integer that RawNumber read as one.
    bool Integer(int64_t i) { return add(COtxInt(i)); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        int64_t i = 0;
        double d = 0;
        switch (readNumber(s, n, i, d)) {
            case NumberRead::Integer:
                return Integer(i);
            case NumberRead::Float:
                return add(COtxFloat(d));
            case NumberRead::TooBig:
                numberTooBig_ = true;
                return false;
            default:
                return false;
        }
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ == 1 && keyIsSetAside_) {
            // The last duplicate wins here too.
            frames_[0].map.erase(frames_[0].key);
            setAsideText_ = s;
            setAsideSize_ = n;
            return true;
        }
        if (n <= ShortTexts::MaxLength) return add(shortTexts_.get(s, n));
        if (depth_ > 0 && frames_[depth_ - 1].isMap) {
            Frame& f = frames_[depth_ - 1];
            if (f.member <= MaxSeenMembers) return add(reused(f.seen[f.member - 1].text, s, n));
        }
        return add(COtxString(std::string(s, n)));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ == 1) keyIsSetAside_ = !setAside_.empty() && frames_[0].isMap && std::string_view(s, n) == setAside_;
        Frame& f = frames_[depth_ - 1];
        if (f.member < MaxSeenMembers && f.member == f.seen.size()) f.seen.emplace_back();
        if (n <= ShortTexts::MaxLength) {
            f.key = shortTexts_.get(s, n);
        } else if (f.member < MaxSeenMembers) {
            f.key = reused(f.seen[f.member].key, s, n);
        } else {
            f.key = COtxString(std::string(s, n));
        }
        ++f.member;
        return true;
    }
    // The root member's string that was set aside, or null.
    const char* setAsideText() const { return setAsideText_; }
    size_t setAsideSize() const { return setAsideSize_; }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) {
        Frame& f = frames_[--depth_];
        // With a member set aside the root holds more than it shows, so it is no typed form.
        const bool mayBeTyped = depth_ > 0 || !setAsideText_;
        if (std::optional<COtxValue> typed = mayBeTyped ? typedForm(f.map) : std::nullopt) {
            f.map.clear();
            return add(std::move(*typed));
        }
        COtxMap map(std::move(f.map));
        f.map.clear();
        return add(std::move(map));
    }
    bool EndArray(rapidjson::SizeType) {
        // An exact-size copy; the frame keeps its capacity for the next array at this depth.
        Frame& f = frames_[--depth_];
        COtxList list(OTX::ValueList(std::make_move_iterator(f.list.begin()), std::make_move_iterator(f.list.end())));
        f.list.clear();
        return add(std::move(list));
    }

private:
    // A key and a string value seen at one position of an object, each a counted reference.
    // Until the parse returns, the values it makes are this thread's alone, so these counts
    // change without atomic operations.
    struct Seen {
        COtxValue::Node* key = nullptr;
        COtxValue::Node* text = nullptr;
    };
    // Positions of an object whose keys and string values are kept for the next object.
    static constexpr size_t MaxSeenMembers = 64;
    // Frames, and room of a frame's list, kept for the next text.
    static constexpr size_t MaxKeptFrames = 8;
    static constexpr size_t MaxKeptListRoom = 1024;

    static void hold(COtxValue::Node* node) {
        node->refs.store(node->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    static void drop(COtxValue::Node*& node) {
        if (node && node->refs.load(std::memory_order_relaxed) > 1)
            node->refs.store(node->refs.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        else
            OTX::detail::release(node);
        node = nullptr;
    }

    // One open array or object; frames are kept for reuse at the same depth.
    struct Frame {
        bool isMap = false;
        OTX::ValueList list;
        OTX::ValueMap map;
        COtxValue key;
        // The last object's keys and string values at this depth, by position: objects of one
        // shape (records in an array) share them instead of each making its own.
        std::vector<Seen> seen;
        size_t member = 0;  // position of the next key in the current object
    };

    // The string (s, n): the one in slot when that is equal, else a new one, kept in slot.
    static COtxValue reused(COtxValue::Node*& slot, const char* s, size_t n) {
        COtxValue value;
        if (const auto* text = slot ? std::get_if<std::string>(&slot->payload) : nullptr;
            text && *text == std::string_view(s, n)) {
            hold(slot);
            OtxValueAccess::adopt(value, slot);
            return value;
        }
        value = COtxString(std::string(s, n));
        drop(slot);
        slot = const_cast<COtxValue::Node*>(OtxValueAccess::node(value));
        hold(slot);
        return value;
    }

    // The value that the writer's OTX form of a byte field ({"ByteField":"0A1B"}) or of an
    // exception ({"Exception":{"code":29,"text":"..."}}) stands for; nothing for any other map.
    static std::optional<COtxValue> typedForm(const OTX::ValueMap& map) {
        if (map.size() != 1 || map.begin()->first.Type() != OTX::StringType) return std::nullopt;
        const std::string& tag = map.begin()->first.String();
        const COtxValue& inner = map.begin()->second;
        if (tag == "ByteField" && inner.Type() == OTX::StringType) {
            if (auto bytes = vorm::text::hexBytes(inner.String())) return COtxByteField(std::move(*bytes));
            return std::nullopt;
        }
        if (tag != "Exception" || inner.Type() != OTX::MapType || inner.Map().size() != 2) return std::nullopt;
        const auto code = inner.Map().find(COtxString("code"));
        const auto text = inner.Map().find(COtxString("text"));
        if (code == inner.Map().end() || text == inner.Map().end() || code->second.Type() != OTX::IntegerType ||
            text->second.Type() != OTX::StringType)
            return std::nullopt;
        const int64_t number = code->second.Int();
        if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
        return COtxException(static_cast<int>(number), text->second.String());
    }

    bool open(bool isMap) {
        if (depth_ >= size_t(OTX::MaxJSONDepth)) {
            tooDeep_ = true;
            return false;
        }
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.isMap = isMap;
        f.member = 0;
        return true;
    }

    bool add(COtxValue&& v) {
        if (depth_ == 0) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (depth_ == 1 && keyIsSetAside_) setAsideText_ = nullptr;  // a later value of another type
        if (f.isMap)
            f.map.insert_or_assign(std::move(f.key), std::move(v));  // the last duplicate wins
        else
            f.list.push_back(std::move(v));
        return true;
    }

    Frames& frames_;
    ShortTexts& shortTexts_;
    size_t depth_ = 0;
    COtxValue root_;
    std::string_view setAside_;
    bool keyIsSetAside_ = false;  // the current key of the root object is setAside_
    const char* setAsideText_ = nullptr;
    size_t setAsideSize_ = 0;
    bool tooDeep_ = false;
    bool numberTooBig_ = false;
};

}  // namespace OTX::reading
