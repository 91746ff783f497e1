// The check of a JSON text: the reader's verdict without a value made. Compiled on its own, so
// that its instantiation of RapidJSON's reader leaves the inlining of the value reader's alone.
#include "outside/Valdex/JsonReading.h"
#include "outside/Valdex/OtxJson.h"

namespace {

using namespace OTX::reading;

// Refuses what ValueBuilder refuses, and builds nothing.
class Checker : public NumbersAsText {
public:
    bool tooDeep() const { return tooDeep_; }
    bool numberTooBig() const { return numberTooBig_; }

    bool Null() { return true; }
    bool Bool(bool) { return true; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        int64_t i = 0;
        double d = 0;
        const NumberRead read = readNumber(s, n, i, d);
        numberTooBig_ = read == NumberRead::TooBig;
        return read == NumberRead::Integer || read == NumberRead::Float;
    }
    bool String(const char*, rapidjson::SizeType, bool) { return true; }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return open(); }
    bool StartArray() { return open(); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    bool open() {
        if (depth_ >= size_t(OTX::MaxJSONDepth)) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    size_t depth_ = 0;
    bool tooDeep_ = false;
    bool numberTooBig_ = false;
};

// A reader per thread for checks, kept from one text to the next.
Reader& threadReader() {
    thread_local ThreadReader reader;
    return reader.get();
}

}  // namespace

bool OTX::CheckJSON(const char* text, size_t size, std::string& error) {
    rapidjson::StringStream in(text);
    Checker checker;
    const rapidjson::ParseResult r = threadReader().Parse<ReadFlags>(in, checker);
    return verdict(r, checker, text, in.Tell(), size, error);
}
