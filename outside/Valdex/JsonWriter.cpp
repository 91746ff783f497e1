// JSON text of values: compact, maps in key order, strings escaped only where JSON demands.
#include <charconv>
#include <cmath>

#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/ValueNode.h"

namespace OTX::detail {

namespace {

// 0: byte passes; otherwise the letter after '\' ('u' for \u00XX).
constexpr auto kEscapes = [] {
    struct Table {
        char e[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c) t.e[c] = 'u';
    t.e[0x08] = 'b';
    t.e[0x0C] = 'f';
    t.e[0x0A] = 'n';
    t.e[0x0D] = 'r';
    t.e[0x09] = 't';
    t.e[0x22] = '"';
    t.e[0x5C] = '\\';
    return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void appendJSONString(std::string& out, const char* text, size_t size) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < size; ++i) {
        i += plainJSONRun(text + i, size - i);
        if (i == size) break;
        char e = kEscapes.e[p[i]];
        if (!e) continue;
        out.append(text + run, i - run);
        run = i + 1;
        out += '\\';
        out += e;
        if (e == 'u') {
            out += "00";
            out += kHex[p[i] >> 4];
            out += kHex[p[i] & 15];
        }
    }
    out.append(text + run, size - run);
    out += '"';
}

void appendFloat(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view digits(buf, size_t(r.ptr - buf));
    out += digits;
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendHex(std::string& out, const Bytes& bytes) {
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

}  // namespace OTX::detail

void COtxValue::appendJSON(std::string& out, bool otx) const {
    using namespace OTX::detail;
    otx = otx || otxJson_;
    if (!node_) {
        out += "null";
        return;
    }
    switch (node_->payload.index()) {
        case 0:
            out += std::get<bool>(node_->payload) ? "true" : "false";
            break;
        case 1: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(node_->payload));
            out.append(buf, r.ptr);
            break;
        }
        case 2:
            appendFloat(out, std::get<double>(node_->payload));
            break;
        case 3: {
            const auto& s = std::get<std::string>(node_->payload);
            appendJSONString(out, s.data(), s.size());
            break;
        }
        case 4:
            if (otx) out += "{\"ByteField\":";
            out += '"';
            appendHex(out, std::get<OTX::Bytes>(node_->payload));
            out += '"';
            if (otx) out += '}';
            break;
        case 5: {
            out += '[';
            bool first = true;
            for (const auto& item : std::get<OTX::ValueList>(node_->payload)) {
                if (!first) out += ',';
                first = false;
                item.appendJSON(out, otx);
            }
            out += ']';
            break;
        }
        case 6: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : std::get<OTX::ValueMap>(node_->payload)) {
                if (!first) out += ',';
                first = false;
                // JSON keys are strings: a key of another type is written as its text form.
                if (key.Type() == OTX::StringType) {
                    appendJSONString(out, key.String().data(), key.String().size());
                } else {
                    std::string text;
                    key.appendText(text);
                    appendJSONString(out, text.data(), text.size());
                }
                out += ':';
                item.appendJSON(out, otx);
            }
            out += '}';
            break;
        }
        default: {
            const auto& e = std::get<OtxExceptionData>(node_->payload);
            if (otx) out += "{\"Exception\":{\"code\":" + std::to_string(e.code) + ",\"text\":";
            appendJSONString(out, e.text.data(), e.text.size());
            if (otx) out += "}}";
            break;
        }
    }
}

COtxValue COtxValue::ToJSON() const {
    std::string text;
    appendJSON(text, false);
    return COtxString(std::move(text));
}

COtxValue OTX::ToJSON(const COtxValue& value) { return value.ToJSON(); }

void OTX::AppendJSON(const COtxValue& value, std::string& out) { OtxValueAccess::appendJSON(value, out); }
