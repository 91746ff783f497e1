// JSON text to values through RapidJSON's iterative SAX reader: no recursion while reading, and
// the builder's own stack refuses nesting deeper than MaxJSONDepth.
#include <cstring>
#include <limits>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "platform/Valdex/OtxJson.h"

namespace {

class ValueBuilder {
public:
    ValueBuilder() { frames_.reserve(16); }

    COtxValue& root() { return root_; }
    bool tooDeep() const { return tooDeep_; }

    bool Null() { return add(COtxValue()); }
    bool Bool(bool b) { return add(COtxBool(b)); }
    bool Int(int i) { return add(COtxInt(i)); }
    bool Uint(unsigned u) { return add(COtxInt(u)); }
    bool Int64(int64_t i) { return add(COtxInt(i)); }
    bool Uint64(uint64_t u) {
        // Beyond the signed range: kept as Float, as the page's own parser does.
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return add(COtxFloat(double(u)));
        return add(COtxInt(int64_t(u)));
    }
    bool Double(double d) { return add(COtxFloat(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) { return add(COtxString(std::string(s, n))); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        frames_[depth_ - 1].key = COtxString(std::string(s, n));
        return true;
    }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) {
        Frame& f = frames_[--depth_];
        COtxMap map(std::move(f.map));
        f.map.clear();
        return add(std::move(map));
    }
    bool EndArray(rapidjson::SizeType) {
        Frame& f = frames_[--depth_];
        COtxList list(std::move(f.list));
        f.list.clear();
        return add(std::move(list));
    }

private:
    // One open array or object; frames are kept for reuse at the same depth.
    struct Frame {
        bool isMap = false;
        OTX::ValueList list;
        OTX::ValueMap map;
        COtxValue key;
    };

    bool open(bool isMap) {
        if (depth_ >= size_t(OTX::MaxJSONDepth)) {
            tooDeep_ = true;
            return false;
        }
        if (depth_ == frames_.size()) frames_.emplace_back();
        frames_[depth_++].isMap = isMap;
        return true;
    }

    bool add(COtxValue&& v) {
        if (depth_ == 0) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (f.isMap)
            f.map.insert_or_assign(std::move(f.key), std::move(v));  // the last duplicate wins
        else
            f.list.push_back(std::move(v));
        return true;
    }

    std::vector<Frame> frames_;
    size_t depth_ = 0;
    COtxValue root_;
    bool tooDeep_ = false;
};

std::string errorText(size_t offset, const char* what) {
    return "JSON parse error at offset " + std::to_string(offset) + ": " + what;
}

// Parses text[0, size); text[size] must be NUL. A NUL byte before size ends RapidJSON's input,
// which then reports an error or leaves bytes over, so such text is refused either way.
bool parse(const char* text, size_t size, COtxValue& out, std::string& error) {
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                               rapidjson::kParseStopWhenDoneFlag;
    rapidjson::StringStream in(text);
    rapidjson::Reader reader;
    ValueBuilder builder;
    rapidjson::ParseResult r = reader.Parse<flags>(in, builder);
    if (r.IsError()) {
        error = builder.tooDeep()
                    ? errorText(r.Offset(), ("Nesting deeper than " + std::to_string(OTX::MaxJSONDepth) +
                                             " levels.").c_str())
                    : errorText(r.Offset(), rapidjson::GetParseError_En(r.Code()));
        return false;
    }
    size_t end = in.Tell();
    while (end < size && std::strchr(" \t\n\r", text[end]) && text[end]) ++end;
    if (end != size) {
        error = errorText(end, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
        return false;
    }
    out = std::move(builder.root());
    return true;
}

}  // namespace

bool OTX::FromJSON(const char* text, COtxValue& out) {
    std::string error;
    if (parse(text, std::strlen(text), out, error)) return true;
    out = COtxString(std::move(error));
    return false;
}

COtxValue OTX::FromJSON(const std::string& text) {
    COtxValue out;
    std::string error;
    if (!parse(text.c_str(), text.size(), out, error)) throw COtxException(ErrorJSON, std::move(error));
    return out;
}
