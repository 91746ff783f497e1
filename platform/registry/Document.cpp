/*
 * Turns the text of a registry export into keys with ordered values and answers lookups on them.
 * Parsing goes line by line: the header first, then key lines that select the current key, then
 * value lines that are stored in it. The helpers throw LineError with just a reason, and the parse
 * loop adds source and line number and throws BadFile. Keys are stored and looked up through the
 * same folding, so letter case and root aliases make no difference; value names keep their
 * spelling and are compared without case.
 */
#include "platform/registry/Document.h"

#include <algorithm>

#include "platform/registry/Utf16.h"
#include "platform/text/Ascii.h"

namespace vorm::registry {

using vorm::text::equalsNoCase;
using vorm::text::startsWithNoCase;
using vorm::text::upperCase;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// A parse failure of the current line; turned into BadFile with the file and line.
struct LineError {
    std::string reason;
};

// Also drops the carriage return that a CRLF file leaves at the end of each line.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The pieces are views into text, which must outlive them. Text ending in a newline gives one
// more, empty line, which the parser skips.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A "..." text starting at pos, with \\ and \" escapes; pos ends after the closing quote.
std::string quoted(std::string_view line, size_t& pos) {
    std::string out;
    for (size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"'))
                throw LineError{"bad escape in quoted text (only \\\\ and \\\" are allowed)"};
            // Takes the escaped character and steps over it, so an escaped quote does not end the
            // text.
            out += line[++i];
        } else {
            out += c;
        }
    }
    throw LineError{"unterminated quoted text"};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to maxDigits hex digits forming the whole text.
uint64_t hexNumber(std::string_view s, size_t maxDigits, const char* what) {
    // The digit limit also rules out overflow: callers allow at most 8 digits, which fit in 32
    // bits.
    if (s.empty() || s.size() > maxDigits) throw LineError{std::string("bad ") + what};
    uint64_t n = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0) throw LineError{std::string("bad ") + what};
        n = n * 16 + static_cast<uint64_t>(d);
    }
    return n;
}

// An empty list gives no bytes, and one trailing comma is accepted: "01,02," gives two bytes. An
// empty item between commas, as in "01,,02", is an error, because hexNumber refuses empty text.
std::vector<uint8_t> hexBytes(std::string_view list) {
    std::vector<uint8_t> bytes;
    list = trim(list);
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view token = trim(list.substr(start, comma - start));
        bytes.push_back(static_cast<uint8_t>(hexNumber(token, 2, "hex byte")));
        start = comma + 1;
    }
    return bytes;
}

uint64_t littleEndian(const std::vector<uint8_t>& bytes, size_t size, const char* what) {
    if (bytes.size() != size) throw LineError{std::string(what) + " needs " + std::to_string(size) + " bytes"};
    uint64_t n = 0;
    // Goes from the last byte to the first, so 78 56 34 12 becomes 0x12345678.
    for (size_t i = size; i-- > 0;) n = (n << 8) | bytes[i];
    return n;
}

// Cuts at the first NUL, so the usual terminator is not part of the text. Searching after the
// conversion works because UTF-8 has a zero byte only for NUL itself.
std::string textUpToNul(const std::vector<uint8_t>& bytes) {
    std::string s = utf16leToUtf8(bytes.data(), bytes.size());
    const size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// Strings are separated by NUL: a NUL b NUL NUL gives a and b. A last string without its
// terminator is still taken, and whatever follows an empty string is ignored.
std::vector<std::string> multiStrings(const std::vector<uint8_t>& bytes) {
    const std::string all = utf16leToUtf8(bytes.data(), bytes.size());
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
        size_t nul = all.find('\0', start);
        if (nul == std::string::npos) nul = all.size();
        if (nul == start) break;  // the empty string ends the list
        out.push_back(all.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// Decodes the bytes by type number and keeps them raw as well. Types without a case here, among
// them plain hex, stay Binary with only the bytes. The number types accept just their exact size,
// so hex(4) with three bytes is an error.
Value hexValue(uint64_t kind, std::vector<uint8_t> bytes) {
    Value v;
    v.type = ValueType::Binary;
    v.hexForm = true;
    switch (kind) {
        case 0x1:
            v.type = ValueType::String;
            v.text = textUpToNul(bytes);
            break;
        case 0x2:
            v.type = ValueType::ExpandString;
            v.text = textUpToNul(bytes);
            break;
        case 0x4:
            v.type = ValueType::Dword;
            v.number = littleEndian(bytes, 4, "hex(4)");
            break;
        case 0x7:
            v.type = ValueType::MultiString;
            v.strings = multiStrings(bytes);
            break;
        case 0xb:
            v.type = ValueType::Qword;
            v.number = littleEndian(bytes, 8, "hex(b)");
            break;
        default:
            break;
    }
    // Moved last, since the decoding above still reads the bytes.
    v.bytes = std::move(bytes);
    return v;
}

Value parseData(std::string_view data) {
    if (!data.empty() && data[0] == '"') {
        size_t pos = 0;
        Value v;
        v.text = quoted(data, pos);
        // quoted has left pos behind the closing quote, so anything but blanks there is an error.
        if (!trim(data.substr(pos)).empty()) throw LineError{"text after the value"};
        return v;
    }
    if (startsWithNoCase(data, "dword:")) {
        Value v;
        v.type = ValueType::Dword;
        v.number = hexNumber(trim(data.substr(6)), 8, "dword");
        return v;
    }
    if (startsWithNoCase(data, "hex")) {
        std::string_view rest = data.substr(3);
        // Plain "hex:" means type 3, the same as "hex(3):".
        uint64_t kind = 3;
        if (!rest.empty() && rest[0] == '(') {
            const size_t close = rest.find(')');
            if (close == std::string_view::npos) throw LineError{"bad hex type"};
            // For "(2):61,00" close is 2, so one character, "2", is read, and the text left over
            // starts at the colon.
            kind = hexNumber(rest.substr(1, close - 1), 8, "hex type");
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest[0] != ':') throw LineError{"expected ':' after hex"};
        return hexValue(kind, hexBytes(rest.substr(1)));
    }
    if (data == "-") throw LineError{"value deletion is not supported"};
    throw LineError{"unknown value type"};
}

}  // namespace

// The form in which keys are stored and searched; both sides must go through it. Outer backslashes
// go, leading ones too, then the path is put in upper case and a root alias is spelled out:
// "hklm\Software\" becomes "HKEY_LOCAL_MACHINE\SOFTWARE".
std::string foldKey(std::string_view key) {
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    std::string folded = upperCase(key);
    const size_t sep = folded.find('\\');
    // Without a backslash sep is npos, and the whole text is the root. Only a complete first part
    // is replaced, so a longer name that merely begins with an alias stays as it is.
    const std::string root = folded.substr(0, sep);
    static const std::pair<const char*, const char*> aliases[] = {{"HKLM", "HKEY_LOCAL_MACHINE"},
                                                                  {"HKCU", "HKEY_CURRENT_USER"},
                                                                  {"HKCR", "HKEY_CLASSES_ROOT"},
                                                                  {"HKU", "HKEY_USERS"},
                                                                  {"HKCC", "HKEY_CURRENT_CONFIG"}};
    for (const auto& [alias, full] : aliases)
        if (root == alias) return full + (sep == std::string::npos ? std::string() : folded.substr(sep));
    return folded;
}

Document Document::parse(const std::string& text, const std::string& source) {
    const std::vector<std::string_view> lines = splitLines(text);
    Document doc;
    // Points into doc.keys_; a std::map does not move its elements when others are added, so the
    // pointer stays valid.
    Key* current = nullptr;
    bool header = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Fixed before continuation lines advance i, so an error in a long hex value names the
        // line on which the value starts.
        const size_t lineNo = i + 1;
        const std::string_view line = trim(lines[i]);
        try {
            if (line.empty() || line[0] == ';') continue;
            if (!header) {
                if (line != kHeader) throw LineError{"expected \"" + std::string(kHeader) + "\""};
                header = true;
                continue;
            }
            if (line[0] == '[') {
                // A lone "[" fails here too, so the size() - 2 below cannot wrap around.
                if (line.back() != ']') throw LineError{"unterminated key name"};
                const std::string_view name = trim(line.substr(1, line.size() - 2));
                if (!name.empty() && name[0] == '-') throw LineError{"key deletion is not supported"};
                if (foldKey(name).empty()) throw LineError{"empty key name"};
                // A key that appears again continues the earlier one and does not replace it. A
                // key without values still gets its entry, so hasKey finds it.
                current = &doc.keys_[foldKey(name)];
                continue;
            }
            if (line[0] != '"' && line[0] != '@') throw LineError{"unexpected text"};
            if (!current) throw LineError{"value outside a key"};
            // For "@", the key's default value, the name stays empty and the rest starts after
            // that one character.
            size_t pos = 1;
            std::string name;
            if (line[0] == '"') {
                pos = 0;
                name = quoted(line, pos);
            }
            std::string_view rest = trim(line.substr(pos));
            if (rest.empty() || rest[0] != '=') throw LineError{"expected '=' after the value name"};
            std::string data(trim(rest.substr(1)));
            // Only hex data may continue on the next line: "hex:01,\" followed by "  02" is joined
            // to "hex:01,02". The final backslash is dropped and the next line's indentation
            // trimmed away.
            if (startsWithNoCase(data, "hex")) {
                while (!data.empty() && data.back() == '\\') {
                    data.pop_back();
                    if (++i >= lines.size()) throw LineError{"continuation at the end of the file"};
                    data += trim(lines[i]);
                }
            }
            Value value = parseData(data);
            auto& values = current->values;
            // A repeated name, compared without case, gets the new value but keeps its first
            // position and spelling.
            auto it =
                std::find_if(values.begin(), values.end(), [&](const Entry& e) { return equalsNoCase(e.name, name); });
            if (it != values.end())
                it->value = std::move(value);
            else
                values.push_back({std::move(name), std::move(value)});
        } catch (const LineError& e) {
            throw BadFile(source + ": line " + std::to_string(lineNo) + ": " + e.reason);
        }
    }
    // Reached when the text holds nothing but blank lines and comments.
    if (!header) throw BadFile(source + ": line 1: expected \"" + std::string(kHeader) + "\"");
    return doc;
}

// The pointer leads into this document and must not be used after it is gone.
const Document::Key* Document::key(std::string_view name) const {
    const auto it = keys_.find(foldKey(name));
    return it == keys_.end() ? nullptr : &it->second;
}

bool Document::hasKey(std::string_view name) const { return key(name) != nullptr; }

// nullptr stands for a missing key as well as a missing value. An empty name finds the default
// value.
const Value* Document::find(std::string_view keyName, std::string_view name) const {
    const Key* k = key(keyName);
    if (!k) return nullptr;
    for (const Entry& e : k->values)
        if (equalsNoCase(e.name, name)) return &e.value;
    return nullptr;
}

// Names come in the order they were first seen. An unknown key gives an empty list, just like a
// key without values; hasKey tells the two apart.
std::vector<std::string> Document::valueNames(std::string_view keyName) const {
    std::vector<std::string> names;
    if (const Key* k = key(keyName))
        for (const Entry& e : k->values) names.push_back(e.name);
    return names;
}

}  // namespace vorm::registry
