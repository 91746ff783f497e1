/*
 * Answers look-ups from a registry text file: the path is worked out, the whole file is read, its
 * bytes become UTF-8 and Document::parse turns the text into a Document to search. Nothing is kept
 * between calls, so two look-ups in a row may see different contents. A missing file leaves load
 * as nullopt; find and valueNames turn that into an empty result, while get throws NotFound. The
 * typed getters go through get and then check the stored type.
 */
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"
#include "platform/registry/Document.h"
#include "platform/registry/Utf16.h"

namespace vorm::registry {

namespace {

// The file's bytes, or nullopt when it does not exist.
std::optional<std::string> readBytes(const std::filesystem::path& file) {
    vorm::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either. Other errors, such as a lack of permission, must not pass for a missing file.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw BadFile("cannot read registry file " + file.string() + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buf[65536];
    while (true) {
        // A read may return less than the buffer holds; only 0 marks the end. Opening a folder
        // read-only succeeds on Linux, so a folder at this path fails here and not at open.
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BadFile("cannot read registry file " + file.string() + ": " + std::strerror(errno));
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

std::string decode(const std::string& bytes, const std::string& source) {
    // Plain char may be signed, and 0xFF would then compare as -1 and miss the mark.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        // utf16leToUtf8 would silently drop an odd last byte, so a cut file has to be refused
        // before the call.
        if (bytes.size() % 2 != 0) throw BadFile(source + ": odd length for UTF-16LE text");
        return utf16leToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    }
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) throw BadFile(source + ": UTF-16BE text is not supported");
    // The mark is cut off so that the parser sees the header as the first text.
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
    return bytes;
}

std::optional<Document> load(const std::filesystem::path& file) {
    const auto bytes = readBytes(file);
    if (!bytes) return std::nullopt;
    return Document::parse(decode(*bytes, file.string()), file.string());
}

std::string valueLabel(std::string_view name) {
    // The default value's label has no quotes, which tells it from a value really named
    // "(Default)".
    return name.empty() ? std::string("(Default)") : "\"" + std::string(name) + "\"";
}

const char* typeName(ValueType type) {
    switch (type) {
        case ValueType::String:
            return "string";
        case ValueType::ExpandString:
            return "expand string";
        case ValueType::Dword:
            return "dword";
        case ValueType::Qword:
            return "qword";
        case ValueType::Binary:
            return "binary";
        case ValueType::MultiString:
            return "multi-string";
    }
    return "unknown";
}

// A missing value throws NotFound from get before its type is looked at. Types must match exactly;
// nothing is converted.
Value typed(std::string_view key, std::string_view name, std::initializer_list<ValueType> types, const char* wanted) {
    Value v = get(key, name);
    for (ValueType t : types)
        if (v.type == t) return v;
    throw WrongType("Registry value " + valueLabel(name) + " in key " + std::string(key) + " is a " + typeName(v.type) +
                    " value, not a " + wanted + " value");
}

}  // namespace

std::filesystem::path registryFile() {
    const char* env = std::getenv("VORM_REGISTRY");
    return (env && *env) ? std::filesystem::path(env) : std::filesystem::path("/etc/vorm/registry.reg");
}

std::optional<Value> find(std::string_view key, std::string_view name) {
    const auto doc = load(registryFile());
    if (!doc) return std::nullopt;
    // The pointer leads into doc, which ends with this call, so the value is returned as a copy.
    if (const Value* v = doc->find(key, name)) return *v;
    return std::nullopt;
}

Value get(std::string_view key, std::string_view name) {
    const std::filesystem::path file = registryFile();
    const auto doc = load(file);
    const std::string what = "key " + std::string(key) + ", value " + valueLabel(name);
    if (!doc) throw NotFound("Registry file not found: " + file.string() + " (" + what + ")");
    // Asked separately so that the message can tell a missing key from a missing value.
    if (!doc->hasKey(key))
        throw NotFound("Registry key not found: " + std::string(key) + " (value " + valueLabel(name) + ", file " +
                       file.string() + ")");
    const Value* v = doc->find(key, name);
    if (!v)
        throw NotFound("Registry value not found: " + valueLabel(name) + " in key " + std::string(key) + " (file " +
                       file.string() + ")");
    return *v;
}

std::string getString(std::string_view key, std::string_view name) {
    return typed(key, name, {ValueType::String, ValueType::ExpandString}, "string").text;
}

uint32_t getDword(std::string_view key, std::string_view name) {
    // The number field has 64 bits because Qword uses it too. The type check refuses a Qword, so
    // the cast cannot cut one short.
    return static_cast<uint32_t>(typed(key, name, {ValueType::Dword}, "dword").number);
}

std::vector<uint8_t> getBinary(std::string_view key, std::string_view name) {
    return typed(key, name, {ValueType::Binary}, "binary").bytes;
}

std::vector<std::string> getMultiString(std::string_view key, std::string_view name) {
    return typed(key, name, {ValueType::MultiString}, "multi-string").strings;
}

std::vector<std::string> valueNames(std::string_view key) {
    const auto doc = load(registryFile());
    return doc ? doc->valueNames(key) : std::vector<std::string>();
}

std::optional<Document> loadDocument() { return load(registryFile()); }

std::optional<Value> findIn(const std::string& fileText, std::string_view key, std::string_view name) {
    // The text goes to the parser without decode, so the caller passes UTF-8 without a byte-order
    // mark.
    const Document doc = Document::parse(fileText, "registry text");
    if (const Value* v = doc.find(key, name)) return *v;
    return std::nullopt;
}

}  // namespace vorm::registry
